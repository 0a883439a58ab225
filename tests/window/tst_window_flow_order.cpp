// What the window shows while its flows run (the flows themselves are tested against the
// session): it keeps running its event loop during a Connect and a Send, its buttons and
// panels always agree with where the session is going, a pending Disconnect or close says so,
// and after a close nothing starts again.

#include "loopback.h"
#include "modalcloser.h"
#include "rawpeer.h"
#include "windowdriver.h"

#include "session/session.h"
#include "tandrel/window.h"
#include "tessary/error.h"

#include <QElapsedTimer>
#include <QStatusBar>
#include <QtTest>

#include <memory>

using State = tandrel::Session::State;
using loopback::SilentListener;
using tessary::Socket;
using tessary::SocketPtr;
using windowdriver::thread_count;

namespace {

// Counts the GUI thread's timer ticks: they stop while the GUI thread is held.
struct Heartbeat {
    QTimer timer;
    int ticks = 0;
    Heartbeat()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++ticks; });
        timer.start(20);
    }
};

} // namespace

class TestWindowFlowOrder : public QObject, private windowdriver::WindowFixture {
    Q_OBJECT

private:
    void set_remote(windowdriver::Mode mode, int port)
    {
        set_up(mode, windowdriver::Cr, QStringLiteral("127.0.0.1:8000"),
               QStringLiteral("127.0.0.1:%1").arg(port));
    }

    // The buttons and panels say what the session is going to: exactly one of Connect and
    // Disconnect offered, the choices locked and Send offered exactly when connecting.
    void verify_look_agrees()
    {
        const bool connecting = window->session().wants_connection();
        QCOMPARE(window->connect_buttons->connect_button->isEnabled(), !connecting);
        QCOMPARE(window->connect_buttons->disconnect_button->isEnabled(), connecting);
        QCOMPARE(window->send_button->isEnabled(), connecting);
        QCOMPARE(window->mode_buttons->mode_buttons[0]->isEnabled(), !connecting);
    }

private slots:
    void initTestCase() { enter_scratch_dir(); }
    void init() { open_window(); }
    void cleanup() { close_window(); }

    // An unanswered connect: the window keeps running its event loop, shows the connected
    // look and where it connects, holds a Send for the connection (and gives it up when the
    // connection is not made), and ends in the timed-out alert.
    void unanswered_connect_times_out_without_holding_the_window()
    {
        SilentListener device;
        set_remote(windowdriver::TcpClient, device.port());
        ModalCloser closer;
        Heartbeat heartbeat;
        window->connect_buttons->click_connect();
        QCOMPARE(window->session().state(), State::Connecting);
        QVERIFY(window->send_button->isEnabled());
        QVERIFY(status_text().startsWith(QStringLiteral("Connecting: TCP Client to 127.0.0.1:")));
        QTRY_VERIFY(heartbeat.ticks >= 10);
        window->tx_text->text_line->setText(QStringLiteral("early"));
        QTest::mouseClick(window->send_button, Qt::LeftButton);
        QCOMPARE(transient_text(), QStringLiteral("Sends once connected: early"));

        QTRY_COMPARE_WITH_TIMEOUT(closer.texts.size(), 1, 10000);
        QCOMPARE(transient_text(), QStringLiteral("Not sent: not connected"));
        QCOMPARE(closer.texts.first().split(QLatin1Char('\n')).first(),
                 QStringLiteral("Error: [Errno 110] Connection timed out"));
        QTRY_COMPARE(window->session().state(), State::Idle);
        verify_idle();
    }

    // Closing while Connect waits on the network ends at once, though a name lookup cannot
    // be woken; the set-up's thread goes when it has ended, and no alert comes.
    void closing_during_a_pending_connect_data()
    {
        QTest::addColumn<bool>("lookup");
        QTest::newRow("unanswered connect") << false;
        QTest::newRow("unanswered name lookup") << true;
    }

    void closing_during_a_pending_connect()
    {
        QFETCH(bool, lookup);
        const int threadsBefore = thread_count();
        SilentListener device;
        set_remote(windowdriver::TcpClient, device.port());
        if (lookup)
            tessary::testing::stall_next_connect(std::chrono::milliseconds(3000));
        ModalCloser closer;
        window->connect_buttons->click_connect();
        QCOMPARE(window->session().state(), State::Connecting);

        QElapsedTimer timer;
        timer.start();
        QVERIFY(window->close());
        window.reset();
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(thread_count(), threadsBefore, 10000);
        QVERIFY(closer.texts.isEmpty());
    }

    // Connect, Disconnect and close pressed in quick succession while a TCP server's Send
    // waits for its client: after every press the buttons agree with the session, a pending
    // Disconnect or close shows in the status bar, and everything ends within a second.
    void presses_while_a_send_waits_data()
    {
        QTest::addColumn<QString>("presses");
        QTest::addColumn<State>("ends");
        QTest::newRow("Disconnect") << "disconnect" << State::Idle;
        QTest::newRow("Disconnect, Connect") << "disconnect,connect" << State::Connected;
        QTest::newRow("Disconnect, Connect, Disconnect")
            << "disconnect,connect,disconnect" << State::Idle;
        QTest::newRow("close") << "close" << State::Closed;
        QTest::newRow("close, Disconnect, Connect") << "close,disconnect,connect" << State::Closed;
    }

    void presses_while_a_send_waits()
    {
        QFETCH(QString, presses);
        QFETCH(State, ends);
        const int port = open_tcp_server();
        QVERIFY(port);
        QVERIFY(status_text().startsWith(QStringLiteral("Connected: TCP Server on 127.0.0.1:")));
        QVERIFY(status_text().endsWith(QStringLiteral("waiting for a client")));
        loopback::StdoutCapture output;
        window->tx_text->text_line->setText(QStringLiteral("hello"));
        QTest::mouseClick(window->send_button, Qt::LeftButton);
        QTRY_COMPARE(transient_text(), QStringLiteral("Sending: waiting for a client"));

        QElapsedTimer timer;
        timer.start();
        for (const QString &press : presses.split(QLatin1Char(','))) {
            if (press == QLatin1String("close"))
                window->close();
            else if (press == QLatin1String("connect"))
                window->connect_buttons->click_connect();
            else
                window->connect_buttons->click_disconnect();
            verify_look_agrees();
            if (window->session().state() == State::Disconnecting && window->isVisible())
                QVERIFY2(status_text().startsWith(QStringLiteral("Disconnecting:"))
                             || status_text().startsWith(QStringLiteral("Closing:"))
                             || status_text().startsWith(QStringLiteral("Connect waits")),
                         qPrintable(status_text()));
        }
        QVERIFY(windowdriver::wait_for_flow_end(*window, 3000));
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        QTRY_COMPARE(window->session().state(), ends);
        QCOMPARE(transient_text(), QStringLiteral("Not sent: given up as the connection ended"));
        if (ends == State::Closed) {
            QTRY_VERIFY(!window->isVisible());
            // After a close no set-up starts: one Connect's worth of diagnostic lines only.
            QTest::qWait(300);
            QCOMPARE(QString::fromStdString(output.text()).count(QStringLiteral("mode:tcps")), 0);
            QVERIFY(!loopback::listening(port));
        } else {
            verify_look_agrees();
        }
    }

    // The status bar leaves "Connected:" as soon as the device closes or resets the
    // connection, beside whatever passing word it shows, and a Send afterwards says it was not
    // sent; the panels keep the connected look until Disconnect.
    void device_ends_the_connection_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::newRow("orderly close") << false;
        QTest::newRow("reset") << true;
    }

    void device_ends_the_connection()
    {
        QFETCH(bool, reset);
        auto peer = connect_tcp_client();
        QVERIFY(peer);
        QVERIFY(status_text().startsWith(QStringLiteral("Connected: TCP Client to 127.0.0.1:")));
        window->statusBar()->showMessage(QStringLiteral("a passing word"), 60000);
        if (reset)
            peer->reset();
        else
            peer->close_orderly();
        QTRY_VERIFY_WITH_TIMEOUT(!status_text().startsWith(QStringLiteral("Connected:")), 2000);
        QVERIFY(status_text().startsWith(reset ? QStringLiteral("Reset by the device: ")
                                               : QStringLiteral("Closed by the device: ")));
        // The news is not hidden, nor what was being said.
        QCOMPARE(window->status->state_label->text(),
                 reset ? QStringLiteral("\u25CF Reset") : QStringLiteral("\u25CF Closed"));
        QVERIFY(window->status->state_label->isVisible());
        QCOMPARE(transient_text(), QStringLiteral("a passing word"));
        QVERIFY(send(QStringLiteral("late")));
        QCOMPARE(transient_text(),
                 reset ? QStringLiteral("Not sent: the device reset the connection")
                       : QStringLiteral("Not sent: the device closed the connection"));
        QVERIFY(window->send_button->isEnabled());
        ModalCloser closer;
        window->connect_buttons->click_disconnect();
        QCOMPARE(closer.texts.size(), reset ? 1 : 0); // the reset, reported once
        verify_idle();
    }

    // A device that sends bytes that are not text at once and closes: the announcement stays
    // beside the state's word, and an automatic answer that goes out meanwhile does not
    // replace it; one replaced by a later word is still in the passing field's tip.
    void no_announcement_is_lost()
    {
        window->answers().set_rules({{QStringLiteral("^ping$"), QStringLiteral("ok"), 0, true}});
        auto device = connect_tcp_client();
        QVERIFY(device);
        device->send(QByteArray("\xff\xfe\x00", 3));
        const QString announced = QStringLiteral("Received 3 bytes that are not UTF-8 text");
        QTRY_VERIFY2(transient_text().startsWith(announced), qPrintable(transient_text()));
        device->send("ping");
        QByteArray answer;
        QVERIFY(windowdriver::process_until([&] {
            answer += device->recv_exactly(2 - int(answer.size()), 10);
            return answer.size() >= 2;
        }));
        QCOMPARE(answer, QByteArray("ok"));
        QTest::qWait(50);
        QVERIFY2(transient_text().startsWith(announced), qPrintable(transient_text()));
        device->close_orderly();
        QTRY_COMPARE(window->status->state_label->text(), QStringLiteral("\u25CF Closed"));
        QVERIFY(window->status->state_label->isVisible());
        QVERIFY2(transient_text().startsWith(announced), qPrintable(transient_text()));
        window->status->show_transient(QStringLiteral("a later word"));
        QVERIFY2(window->status->message_label->toolTip().contains(announced),
                 qPrintable(window->status->message_label->toolTip()));
    }

    // A TCP server names its client when it comes and when it goes, and one that waits while
    // another is served (one gone before it was accepted, as "a client"); a UDP server names
    // whom it answers.
    void servers_name_their_peer()
    {
        const int port = open_tcp_server();
        QVERIFY(port);
        auto client = loopback::RawPeer::connect_to(port);
        QVERIFY(client);
        const QString first = QStringLiteral("127.0.0.1:%1").arg(client->local_port());
        QTRY_VERIFY(status_text().endsWith(QStringLiteral(" client ") + first));
        auto next = loopback::RawPeer::connect_to(port);
        QVERIFY(next);
        const QString second = QStringLiteral("127.0.0.1:%1").arg(next->local_port());
        QTRY_VERIFY(status_text().endsWith(
            QStringLiteral(" client %1 \u00B7 %2 waits").arg(first, second)));
        client->close_orderly();
        QTRY_VERIFY(status_text().endsWith(QStringLiteral(" client ") + second));
        next->close_orderly();
        QTRY_VERIFY(status_text().endsWith(
            QStringLiteral(" client %1 closed the connection; waiting for the next client")
                .arg(second)));

        // One that resets its connection before it is accepted (a port check) took its address
        // with it: "a client", never one of an empty address. It waits in the platform's queue
        // behind one held for its turn, and is reset there.
        auto served = loopback::RawPeer::connect_to(port);
        QVERIFY(served);
        QTRY_VERIFY(status_text().endsWith(
            QStringLiteral(" client 127.0.0.1:%1").arg(served->local_port())));
        auto held = loopback::RawPeer::connect_to(port);
        QVERIFY(held);
        const QString held_name = QStringLiteral("127.0.0.1:%1").arg(held->local_port());
        QTRY_VERIFY(status_text().endsWith(held_name + QStringLiteral(" waits")));
        auto checked = loopback::RawPeer::connect_to(port);
        QVERIFY(checked);
        checked->reset();
        served->close_orderly();
        QTRY_VERIFY(status_text().endsWith(
            QStringLiteral(" client %1 \u00B7 a client waits").arg(held_name)));
        held->close_orderly();
        QTRY_VERIFY(status_text().endsWith(
            QStringLiteral(" a client reset the connection; waiting for the next client")));
        QVERIFY2(!status_text().contains(QStringLiteral("client :")), qPrintable(status_text()));
        {
            ModalCloser closer; // the reset, reported at Disconnect as any client's reset is
            window->connect_buttons->click_disconnect();
        }

        const int udp_port = loopback::free_port(Socket::Type::Udp);
        set_up(windowdriver::UdpServer, windowdriver::Cr,
               QStringLiteral("127.0.0.1:%1").arg(udp_port), QStringLiteral(":"));
        QVERIFY(connect_window());
        QVERIFY(status_text().endsWith(QStringLiteral("waiting for a first datagram")));
        auto sender = loopback::bound_udp();
        sender->sendto("hi", {loopback::HOST, udp_port});
        QTRY_VERIFY(status_text().endsWith(
            QStringLiteral("answering 127.0.0.1:%1").arg(sender->local_name().port)));
    }
};

QTEST_MAIN(TestWindowFlowOrder)
#include "tst_window_flow_order.moc"
