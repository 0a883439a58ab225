// The window's flows one at a time and never on hold of the network: requests that arrive
// while a flow runs (its event processing included) wait for it or are refused; a Connect
// that gets no answer leaves the window responsive and closable.

#include "windowfixture.h"

#include "loopback.h"
#include "modalcloser.h"
#include "rawpeer.h"
#include "tandrel/mainwindow.h"
#include "tessary/createconnections.h"
#include "tessary/error.h"

#include <QStatusBar>
#include <QtTest>

using tandrel::Window;
using FlowState = tandrel::Window::FlowState;
using tessary::Socket;
using tessary::SocketPtr;

using windowfixture::thread_count;

namespace {

// A listener on 127.0.0.1 whose accept queue is full: a further connect gets no answer at
// all, as from a device that is switched off.
struct SilentListener {
    SocketPtr listener = loopback::bound_tcp();
    std::vector<SocketPtr> queued;

    SilentListener()
    {
        listener->listen(0);
        for (int i = 0; i < 4; ++i) { // bounded: the queue holds one or two
            auto client = Socket::create(Socket::Type::Tcp);
            client->set_timeout(0.3);
            try {
                client->connect(loopback::HOST, port());
                queued.push_back(client);
            } catch (const tessary::TimeoutError &) {
                return; // full
            }
        }
        throw std::runtime_error("the accept queue never filled");
    }
    int port() const { return listener->local_name().port; }
};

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

class TestWindowFlowOrder : public QObject, private windowfixture::WindowFixture {
    Q_OBJECT

private:
    void set_remote(int mode, const QString &host, int port)
    {
        window->mode_buttons->mode_buttons[mode]->setChecked(true);
        window->remote_host->iplineEdit->setText(host);
        window->remote_host->portLineEdit->setText(QString::number(port));
        window->local_host->iplineEdit->setText(loopback::HOST);
    }

    QString transient() const { return window->statusBar()->currentMessage(); }

    void verify_idle()
    {
        QCOMPARE(window->flow_state(), FlowState::Idle);
        QVERIFY(window->connect_buttons->connect_button->isEnabled());
        QVERIFY(!window->connect_buttons->disconnect_button->isEnabled());
        QVERIFY(!window->connection);
        QVERIFY(!window->read_device);
        QCOMPARE(window->status_label->text(), QStringLiteral("Not connected"));
    }

private slots:
    void initTestCase() { enter_scratch_dir(); }
    void init() { open_window(); }
    void cleanup() { close_window(); }

    // An unanswered connect: the window keeps running its event loop, shows the connected
    // look and where it connects, refuses a Send, and ends in the timed-out alert.
    void unanswered_connect_times_out_without_holding_the_window()
    {
        SilentListener device;
        set_remote(0, loopback::HOST, device.port());
        ModalCloser closer;
        Heartbeat heartbeat;
        window->connect_buttons->click_connect();
        QCOMPARE(window->flow_state(), FlowState::Connecting);
        QVERIFY(window->send_button->isEnabled());
        QVERIFY(window->status_label->text().startsWith(
            QStringLiteral("Connecting: TCP Client to 127.0.0.1:")));
        QTRY_VERIFY(heartbeat.ticks >= 10);
        window->tx_text->text_line->setText(QStringLiteral("early"));
        QTest::mouseClick(window->send_button, Qt::LeftButton);
        QCOMPARE(transient(), QStringLiteral("Not sent: still connecting"));

        QTRY_COMPARE_WITH_TIMEOUT(closer.texts.size(), 1, 10000);
        QCOMPARE(closer.texts.first().split(QLatin1Char('\n')).first(),
                 QStringLiteral("Error: [Errno 110] Connection timed out"));
        QTRY_COMPARE(window->flow_state(), FlowState::Idle);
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
        set_remote(0, loopback::HOST, device.port());
        if (lookup)
            tessary::testing::stall_next_connect(std::chrono::milliseconds(3000));
        ModalCloser closer;
        window->connect_buttons->click_connect();
        QCOMPARE(window->flow_state(), FlowState::Connecting);

        QElapsedTimer timer;
        timer.start();
        QVERIFY(window->close());
        window.reset();
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(thread_count(), threadsBefore, 10000);
        QVERIFY(closer.texts.isEmpty());
    }

    // Disconnect while Connect is still setting up cancels it: idle at once, and the
    // connection, when it comes after all, is ended rather than kept.
    void disconnect_during_connect_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("device answers") << true;
        QTest::newRow("device silent") << false;
    }

    void disconnect_during_connect()
    {
        QFETCH(bool, answered);
        const int threadsBefore = thread_count();
        auto listener = loopback::bound_tcp();
        listener->listen(1);
        std::unique_ptr<SilentListener> silent;
        if (!answered)
            silent = std::make_unique<SilentListener>();
        set_remote(0, loopback::HOST, answered ? listener->local_name().port : silent->port());
        ModalCloser closer;
        window->connect_buttons->click_connect();
        SocketPtr peer;
        if (answered) {
            // Accepted: the set-up's connect has succeeded, its end not yet seen by the window.
            listener->set_timeout(5.0);
            peer = listener->accept();
        }
        window->connect_buttons->click_disconnect();
        verify_idle();
        QVERIFY(windowflow::wait_for_flow_end(*window));
        // The cancelled set-up, and whatever it built, has ended; the window is still idle.
        QTRY_COMPARE(thread_count(), threadsBefore);
        verify_idle();
        if (peer)
            QCOMPARE(loopback::recv_exactly(peer, 1), QByteArray()); // closed by the window
        QVERIFY(closer.texts.isEmpty());
    }

    // A close or a Connect that comes during Disconnect's event processing waits until the
    // Disconnect flow has ended: the connection is never ended twice or used after it went.
    void requests_during_disconnect_wait_data()
    {
        QTest::addColumn<bool>("closeRequest");
        QTest::newRow("close") << true;
        QTest::newRow("Connect") << false;
    }

    void requests_during_disconnect_wait()
    {
        QFETCH(bool, closeRequest);
        auto listener = loopback::bound_tcp();
        listener->listen(2);
        set_remote(0, loopback::HOST, listener->local_name().port);
        QVERIFY(windowflow::connect_window(*window));
        QVERIFY(window->connection);
        SocketPtr first = listener->accept();

        FlowState seen = FlowState::Idle;
        // Delivered by the event processing inside the Disconnect flow.
        QTimer::singleShot(0, window.get(), [&] {
            seen = window->flow_state();
            if (closeRequest)
                window->close();
            else
                window->connect_buttons->click_connect();
        });
        window->connect_buttons->click_disconnect();
        QCOMPARE(seen, FlowState::Disconnecting);
        QCOMPARE(loopback::recv_exactly(first, 1), QByteArray());
        if (closeRequest) {
            QTRY_VERIFY(!window->isVisible());
            verify_idle();
            return;
        }
        QTRY_VERIFY(window->connection);
        QVERIFY(windowflow::wait_for_flow_end(*window));
        QCOMPARE(window->flow_state(), FlowState::Connected);
        SocketPtr second = listener->accept();
        QVERIFY(second);
    }

    // A TCP server's Send waits for its first client off the GUI thread; a second Send is
    // refused meanwhile, a close waits for the Send, and the status bar tells the outcome.
    void server_send_waits_for_a_client_without_holding_the_window()
    {
        const int port = loopback::free_port(Socket::Type::Tcp);
        window->mode_buttons->mode_buttons[1]->setChecked(true);
        window->local_host->iplineEdit->setText(loopback::HOST);
        window->local_host->portLineEdit->setText(QString::number(port));
        QVERIFY(windowflow::connect_window(*window));
        QVERIFY(window->status_label->text().startsWith(
            QStringLiteral("Connected: TCP Server on 127.0.0.1:")));
        Heartbeat heartbeat;
        window->tx_text->text_line->setText(QStringLiteral("hello"));
        QTest::mouseClick(window->send_button, Qt::LeftButton);
        QCOMPARE(window->flow_state(), FlowState::Sending);
        QCOMPARE(transient(), QStringLiteral("Sending: waiting for a client"));
        QTest::mouseClick(window->send_button, Qt::LeftButton);
        QCOMPARE(transient(), QStringLiteral("Not sent: the previous send has not finished"));
        QTRY_VERIFY(heartbeat.ticks >= 10);
        QVERIFY(!window->close()); // waits for the Send
        QVERIFY(window->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(transient(), QStringLiteral("Not sent: no client has connected"),
                                  8000);
        QTRY_VERIFY(!window->isVisible());
        QCOMPARE(window->flow_state(), FlowState::Idle);
        QVERIFY(!window->connection);
        QVERIFY(!loopback::listening(port));
    }

    // After the peer has reset a client's connection, Send says so at once and never waits
    // for a socket that cannot come.
    void send_after_reset_says_so_at_once()
    {
        loopback::RawListener device;
        set_remote(0, loopback::HOST, device.port());
        QVERIFY(windowflow::connect_window(*window));
        const auto peer = device.accept();
        QVERIFY(peer);
        peer->reset();
        QTRY_VERIFY(window->connection->has_error());
        window->tx_text->text_line->setText(QStringLiteral("x"));
        QTest::mouseClick(window->send_button, Qt::LeftButton);
        QVERIFY(windowflow::wait_for_flow_end(*window));
        QCOMPARE(transient(), QStringLiteral("Not sent: the peer reset the connection"));
        QTest::mouseClick(window->send_button, Qt::LeftButton);
        QCOMPARE(window->flow_state(), FlowState::Connected); // refused, no Send flow
        QCOMPARE(transient(), QStringLiteral("Not sent: the connection is gone"));
        ModalCloser closer;
        window->connect_buttons->click_disconnect();
        QCOMPARE(closer.texts.size(), 1); // the reset, reported once
        verify_idle();
    }
};

QTEST_MAIN(TestWindowFlowOrder)
#include "tst_window_flow_order.moc"
