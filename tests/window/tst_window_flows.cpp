// The window end to end: Connect, Send, received text, Disconnect and closing, against real
// peers on 127.0.0.1.

#include "loopback.h"
#include "modalcloser.h"
#include "rawpeer.h"
#include "tandrel/window.h"
#include "tessary/constants.h"
#include "tessary/createconnections.h"
#include "tessary/error.h"
#include "windowdriver.h"

#include <QtTest>

using tandrel::Window;
using tessary::Socket;
using tessary::SocketPtr;

namespace {

using loopback::free_port;

using namespace windowdriver;

// Connects to a server that the window has just opened; its worker starts listening a
// moment after Connect returns.
SocketPtr connect_when_listening(int port)
{
    // Five seconds bound the retries, counted from the first attempt. A refusal is the one failure
    // that is retried; another exception leaves the loop at once, so a real fault is not hidden
    // behind the wait.
    QDeadlineTimer deadline(5000);
    for (;;) {
        // A new socket is made for each attempt, because the state of a TCP socket after a failed
        // connect is not something portable code can rely on.
        auto client = Socket::create(Socket::Type::Tcp);
        try {
            client->connect(loopback::HOST, port);
            return client;
        } catch (const tessary::ConnectionRefusedError &) {
            if (deadline.hasExpired())
                throw;
            // Waits with the event loop running, so the window under test goes on handling its
            // events between attempts.
            QTest::qWait(5);
        }
    }
}

} // namespace

// Qt Test runs the private slots in the order they are declared and feeds a slot from the one of
// the same name ending in _data. init and cleanup run around each data row too, so no row sees
// text or settings left in the window by another.
class TestWindowFlows : public QObject, private WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { enter_scratch_dir(); }
    void init() { open_window(); }
    void cleanup() { close_window(); }

    void tcp_client_sends_with_line_ending_and_shows_the_reply()
    {
        auto peer = connect_tcp_client(CrLf);
        // The peer is dereferenced from here on, so a null one has to end the test now; QVERIFY
        // returns from the slot when it fails.
        QVERIFY(peer);
        QVERIFY(window->send_button->isEnabled());
        QVERIFY(!window->mode_buttons->mode_buttons[0]->isEnabled());

        send(QStringLiteral("abc"));
        QCOMPARE(peer->recv_exactly(5), QByteArray("abc\r\n"));
        // The sent text stays in the line. The Return below relies on that: it sends the same
        // "abc" again, and five more bytes arrive.
        QCOMPARE(window->tx_text->text(), QStringLiteral("abc"));
        // Enter in the send line sends too.
        QTest::keyClick(window->tx_text->text_line, Qt::Key_Return);
        QVERIFY(windowdriver::wait_for_flow_end(*window));
        QCOMPARE(peer->recv_exactly(5), QByteArray("abc\r\n"));

        // With text already in the pane and its cursor at the start, the reply must still land at
        // the end. The comparison also shows that the received CR LF becomes a single line break.
        window->rx_text->text_window->setPlainText(QStringLiteral("earlier\n"));
        window->rx_text->text_window->moveCursor(QTextCursor::Start);
        peer->send("ok\r\n");
        QTRY_COMPARE(pane_text(), QStringLiteral("earlier\nok\n"));

        window->connect_buttons->click_disconnect();
        verify_idle();
        QCOMPARE(peer->recv_exactly(1), QByteArray()); // the connection is closed
    }

    // The line ending in force is the one chosen at the last Connect.
    void line_endings_on_the_wire_data()
    {
        QTest::addColumn<int>("eol");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("CR") << int(Cr) << "abc" << QByteArray("abc\r");
        QTest::newRow("LF") << int(Lf) << "abc" << QByteArray("abc\n");
        QTest::newRow("none") << int(None) << "abc" << QByteArray("abc");
        // An empty line is still sent when a line ending is chosen: no text plus CR gives one byte
        // on the wire.
        QTest::newRow("empty line, CR") << int(Cr) << "" << QByteArray("\r");
        QTest::newRow("non-ASCII")
            << int(None) << QString::fromUtf8("\xC3\xA9") << QByteArray("\xC3\xA9");
    }

    void line_endings_on_the_wire()
    {
        QFETCH(int, eol);
        QFETCH(QString, text);
        QFETCH(QByteArray, wire);
        auto peer = connect_tcp_client(Eol(eol));
        QVERIFY(peer);
        // setChecked changes even a disabled button, so CrLf really is selected when the text is
        // sent. The bytes must nevertheless follow the ending that was in force at Connect.
        window->eol_buttons->mode_buttons[CrLf]->setChecked(true); // disabled: no effect
        send(text);
        QCOMPARE(peer->recv_exactly(wire.size()), wire);
        // Reading wire.size() bytes cannot reveal extra ones. In the CR row "abc\r" is also the
        // beginning of "abc\r\n", so a wrongly added LF would show up only in this further read,
        // which must come back empty.
        QCOMPARE(peer->recv_exactly(1, 300), QByteArray());
    }

    void tcp_server_serves_a_client()
    {
        const int port = free_port(Socket::Type::Tcp);
        set_up(TcpServer, Lf, QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral(":"));
        connect_window();
        QCOMPARE(window->session().state(), tandrel::Session::State::Connected);

        // Connected does not yet mean that the port accepts clients, so a single connect attempt
        // here could be refused.
        SocketPtr client = connect_when_listening(port);
        client->send_all("hello\n");
        QTRY_COMPARE(pane_text(), QStringLiteral("hello\n"));
        send(QStringLiteral("back"));
        QCOMPARE(loopback::recv_exactly(client, 5), QByteArray("back\n"));

        window->connect_buttons->click_disconnect();
        verify_idle();
        QCOMPARE(loopback::recv_exactly(client, 1), QByteArray());

        // The same port serves again right away, though the last connection is still
        // winding down.
        ModalCloser closer;
        // The closer is in place before this call so that an alert about the port, should one come
        // up, is collected and its text printed by the check below.
        connect_window();
        QVERIFY2(closer.texts.isEmpty(), qPrintable(closer.texts.value(0)));
        QCOMPARE(window->session().state(), tandrel::Session::State::Connected);
        SocketPtr second = connect_when_listening(port);
        second->send_all("again");
        // Received text outlives a connection: the pane still holds "hello\n" from the first
        // client, and the second client's "again" is added to it.
        QTRY_COMPARE(pane_text(), QStringLiteral("hello\nagain"));
    }

    void udp_server_answers_the_first_sender()
    {
        const int port = free_port(Socket::Type::Udp);
        // One remote field emptied: no fixed peer, the server answers whoever sends first.
        set_up(UdpServer, None, QStringLiteral("127.0.0.1:%1").arg(port),
               QStringLiteral("127.0.0.1:"));
        connect_window();
        QCOMPARE(window->session().state(), tandrel::Session::State::Connected);

        auto first = loopback::bound_udp();
        auto second = loopback::bound_udp();
        first->sendto("one", {loopback::HOST, port});
        // Waiting for "one" before the second socket sends settles who came first. Two datagrams
        // sent back to back from different sockets have no guaranteed order.
        QTRY_COMPARE(pane_text(), QStringLiteral("one"));
        second->sendto("two", {loopback::HOST, port});
        // Datagrams are shown joined as they come, with no separator put between them.
        QTRY_COMPARE(pane_text(), QStringLiteral("onetwo"));

        send(QStringLiteral("reply"));
        first->set_timeout(2.0);
        const auto [data, from] = first->recvfrom(1024);
        QCOMPARE(data, QByteArray("reply"));
        QCOMPARE(from.port, port); // answered from the server's own port
        // By now the second socket is the latest sender, so silence here shows that the reply goes
        // to the first one and not to the most recent. The short limit keeps this expected
        // time-out cheap.
        second->set_timeout(0.2);
        QVERIFY_EXCEPTION_THROWN(second->recvfrom(1024), tessary::TimeoutError);
    }

    void udp_client_exchanges()
    {
        // The peer is bound before the window is set up, since its port has to go into the remote
        // field.
        auto peer = loopback::bound_udp();
        set_up(UdpClient, Cr, QStringLiteral("127.0.0.1:8000"),
               QStringLiteral("127.0.0.1:%1").arg(peer->local_name().port));
        connect_window();
        QCOMPARE(window->session().state(), tandrel::Session::State::Connected);
        send(QStringLiteral("ping"));
        peer->set_timeout(2.0);
        const auto [data, from] = peer->recvfrom(1024);
        QCOMPARE(data, QByteArray("ping\r"));
        // The answer goes to the address the datagram came from, so the test does not depend on
        // which local port the client used.
        peer->sendto("pong", from);
        QTRY_COMPARE(pane_text(), QStringLiteral("pong"));
    }

    // A refused or timed-out connect: the alert, with its four lines, comes up in the
    // connected look; once it is dismissed the window is idle.
    void failed_connect_alerts_then_idles_data()
    {
        QTest::addColumn<int>("error_number");
        QTest::addColumn<QStringList>("alert");
        // The two rows differ in their advice as well as in the error: a refusal points at the
        // port and the mode, a time-out at the address and the device.
        QTest::newRow("refused")
            << ECONNREFUSED
            << QStringList{
                   QStringLiteral("Error: [Errno 111] Connection refused"), QString(),
                   QStringLiteral("Is port number correct?"),
                   QStringLiteral("Is protocol and mode correct: TCP/UDP and server/client?")};
        QTest::newRow("timed out")
            << ETIMEDOUT
            << QStringList{QStringLiteral("Error: [Errno 110] Connection timed out"), QString(),
                           QStringLiteral("Is device IP address correct?"),
                           QStringLiteral("Is device connected and turned on?")};
    }

    void failed_connect_alerts_then_idles()
    {
        QFETCH(int, error_number);
        QFETCH(QStringList, alert);
        // A port that nobody listens on refuses for real; a time-out is made up.
        const int port = free_port(Socket::Type::Tcp);
        set_up(TcpClient, Cr, QStringLiteral("127.0.0.1:8000"),
               QStringLiteral("127.0.0.1:%1").arg(port));
        // Has to be armed before connect_window, as it acts on the next connect. The port is
        // unused in both rows, so without it this row would get a refusal instead.
        if (error_number == ETIMEDOUT)
            tessary::testing::fail_next_connect(ETIMEDOUT);
        ModalCloser closer;
        bool connected_look_during_alert = false;
        QTimer probe;
        // The alert comes and goes inside connect_window, so the look during it can be sampled
        // only from a timer. The modal check keeps later ticks, when the window is idle again,
        // from overwriting the sample.
        connect(&probe, &QTimer::timeout, this, [&] {
            if (QApplication::activeModalWidget())
                connected_look_during_alert = window->send_button->isEnabled()
                    && window->connect_buttons->disconnect_button->isEnabled();
        });
        probe.start(1);
        connect_window();
        QCOMPARE(closer.texts.size(), 1);
        // The message is split at its line breaks and compared as a whole, so the blank second
        // line counts as one of the entries.
        QCOMPARE(closer.texts.first().split(QLatin1Char('\n')), alert);
        QCOMPARE(closer.titles.first(), QStringLiteral("Warning"));
        QVERIFY(connected_look_during_alert);
        verify_idle();
    }

    // Any other failure goes to the failure report and leaves the failed-connect state;
    // Send does nothing there, and Disconnect returns to idle.
    void unusable_endpoint_reports_and_fails_connect()
    {
        // The remote field has a port but no host, which makes the endpoint unusable before any
        // peer is involved.
        set_up(TcpClient, Cr, QStringLiteral("127.0.0.1:8000"), QStringLiteral(":8234"));
        ModalCloser closer;
        connect_window();
        QCOMPARE(closer.texts.size(), 1);
        QVERIFY(closer.texts.first().contains(
            QStringLiteral("Error: no valid ip address or port number")));
        QVERIFY(!window->connect_buttons->connect_button->isEnabled());
        QVERIFY(window->connect_buttons->disconnect_button->isEnabled());
        // Send stays enabled as in a real connection, so the buttons alone do not tell the two
        // apart; the session's state does.
        QVERIFY(window->send_button->isEnabled());
        QCOMPARE(window->session().state(), tandrel::Session::State::FailedConnect);

        send(QStringLiteral("nobody"));
        // Still the one report from Connect: sending without a connection must not raise another.
        QCOMPARE(closer.texts.size(), 1);

        window->connect_buttons->click_disconnect();
        verify_idle();
        QCOMPARE(closer.texts.size(), 1);
    }

    void pane_keeps_the_last_eighty_lines()
    {
        auto peer = connect_tcp_client(Cr);
        QVERIFY(peer);
        QByteArray lines;
        for (int i = 1; i <= 100; ++i)
            lines += "line " + QByteArray::number(i) + "\n";
        peer->send(lines);
        // TCP may deliver the lines in several pieces, so the count below has to wait until the
        // last line is in.
        QTRY_VERIFY(pane_text().contains(QStringLiteral("line 100\n")));
        const QStringList shown = pane_text().split(QLatin1Char('\n'));
        QCOMPARE(shown.size(), 80);
        QCOMPARE(shown.first(), QStringLiteral("line 22"));
        QCOMPARE(shown.at(78), QStringLiteral("line 100"));
    }

    // A burst reaches the pane whole: a character that the socket's 1024-byte reads cut in two
    // is shown, and so is what follows.
    void a_character_cut_by_the_reads_arrives_whole()
    {
        auto peer = connect_tcp_client(Cr);
        QVERIFY(peer);
        // 1023 letters put the first byte of the two-byte character at position 1024, the end of a
        // full read, and its second byte at the start of the next. "tail" shows whether the text
        // after the cut survives.
        const QByteArray burst = QByteArray(1023, 'a') + "\xC3\xA9" + "tail";
        peer->send(burst);
        QTRY_COMPARE(pane_text(), QString::fromUtf8(burst));
        peer->send("next");
        QTRY_COMPARE(pane_text(), QString::fromUtf8(burst + "next"));
    }

    // A reset by the peer is reported once, at Disconnect, and never again.
    void reset_reported_once_at_disconnect()
    {
        const int port = free_port(Socket::Type::Tcp);
        set_up(TcpServer, Cr, QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral(":"));
        connect_window();
        QCOMPARE(window->session().state(), tandrel::Session::State::Connected);
        // The raw peer connects once, without the retries of connect_when_listening, so the port
        // must be open beforehand.
        QVERIFY(loopback::wait_until([port] { return loopback::listening(port); }));
        const auto client = loopback::RawPeer::connect_to(port);
        QVERIFY(client);
        // Gives the server time to take up the connection, so that the reset hits an established
        // one.
        QTest::qWait(100);
        client->reset();
        QTRY_COMPARE(window->session().peer_status().link, tandrel::PeerStatus::Link::Reset);

        // Created only after the reset has been noticed, so the single text counted below is one
        // that came up at Disconnect.
        ModalCloser closer;
        window->connect_buttons->click_disconnect();
        QCOMPARE(closer.texts.size(), 1);
        QVERIFY2(closer.texts.first().contains(QStringLiteral("ConnectionResetError")),
                 qPrintable(closer.texts.first()));
        verify_idle();
        QTest::qWait(50);
        QVERIFY(!pane_text().contains(QString::fromLatin1(tessary::NO_CONNECTION).trimmed()));

        // A fresh connection, its Disconnect and the closing of the window must add nothing; an
        // error kept from the earlier connection would raise the count to two.
        auto again = connect_tcp_client(Cr);
        QVERIFY(again);
        window->connect_buttons->click_disconnect();
        window->close();
        QCOMPARE(closer.texts.size(), 1);
    }

    void disconnect_never_shows_the_no_connection_text()
    {
        // Whether a worker's last output gets in before Disconnect is a matter of timing, hence
        // several rounds. The first pause lets the worker get going, the second lets late text
        // reach the pane.
        for (int round = 0; round < 5; ++round) {
            auto peer = connect_tcp_client(Cr);
            QVERIFY(peer);
            QTest::qWait(30);
            window->connect_buttons->click_disconnect();
            QTest::qWait(30);
        }
        QCOMPARE(pane_text(), QString());
    }

    // Closing the window in any state ends promptly, with every worker thread gone and the
    // local port free for the next program.
    void closing_in_every_state_leaves_nothing_behind_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("withPeer");
        QTest::addColumn<bool>("usable");
        // Mode -1 stands for no Connect at all; the set-up and the peers are skipped.
        QTest::newRow("idle") << -1 << false << true;
        QTest::newRow("TCP client connected") << int(TcpClient) << true << true;
        QTest::newRow("TCP server, no client") << int(TcpServer) << false << true;
        QTest::newRow("TCP server with client") << int(TcpServer) << true << true;
        QTest::newRow("UDP client") << int(UdpClient) << true << true;
        QTest::newRow("UDP server, no datagram") << int(UdpServer) << false << true;
        QTest::newRow("UDP server after a datagram") << int(UdpServer) << true << true;
        QTest::newRow("failed connect") << int(TcpClient) << false << false;
    }

    void closing_in_every_state_leaves_nothing_behind()
    {
        QFETCH(int, mode);
        QFETCH(bool, withPeer);
        QFETCH(bool, usable);
        // Counted before Connect, so that a worker started by this test shows as a difference if
        // it is still there at the end.
        const int threadsBefore = thread_count();
        const bool server = mode == TcpServer || mode == UdpServer;
        const Socket::Type type =
            mode == TcpServer || mode == TcpClient ? Socket::Type::Tcp : Socket::Type::Udp;
        const int localPort = free_port(type);
        SocketPtr listener; // the peer of a client
        if (!server && mode >= 0) {
            listener = mode == TcpClient ? loopback::bound_tcp() : loopback::bound_udp();
            if (mode == TcpClient)
                listener->listen(1);
        }
        // An unusable row gets the empty remote even though a listener exists for it. Otherwise a
        // client is pointed at its listener, and a server has no fixed remote.
        const QString remote = !usable ? QStringLiteral(":")
            : listener ? QStringLiteral("127.0.0.1:%1").arg(listener->local_name().port)
                       : QStringLiteral(":");
        ModalCloser closer;
        if (mode >= 0) {
            set_up(Mode(mode), Cr, QStringLiteral("127.0.0.1:%1").arg(localPort), remote);
            connect_window();
            // Compares in both directions: a usable endpoint must be connected, and an unusable
            // one must not be.
            QCOMPARE(window->session().state() == tandrel::Session::State::Connected, usable);
        }
        SocketPtr peer;
        if (withPeer && mode == TcpServer)
            peer = connect_when_listening(localPort);
        if (withPeer && mode == UdpServer) {
            peer = loopback::bound_udp();
            peer->sendto("x", {loopback::HOST, localPort});
            // The window must have handled the datagram before it is closed, or this row would be
            // the same as the one without a datagram.
            QTRY_COMPARE(pane_text(), QStringLiteral("x"));
        }
        if (withPeer && mode == TcpClient)
            peer = listener->accept();

        window->show();
        QElapsedTimer timer;
        timer.start();
        QVERIFY(window->close());
        // Destroying the window falls within the measured time, so a destructor that waits long
        // for a worker fails the limit as well.
        window.reset();
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        // Retried, because a thread that has finished may still be counted for a moment.
        QTRY_COMPARE(thread_count(), threadsBefore);
        QCOMPARE(closer.texts.size(), usable ? 0 : 1);
        if (server) {
            // Throws while the port is still held. A TCP connection the server closed may
            // linger in TIME_WAIT, which address reuse allows; a live listener it does not.
            auto again = Socket::create(type);
            if (type == Socket::Type::Tcp)
                again->set_reuse_address();
            again->bind(loopback::HOST, localPort);
            if (type == Socket::Type::Tcp)
                again->listen(1);
        }
    }

    void closing_while_connected_ends_the_connection()
    {
        auto peer = connect_tcp_client(Cr);
        QVERIFY(peer);
        window->show();
        QVERIFY(window->close());
        // The window is closed but not destroyed here, so its session can still be asked: closing
        // ends in Closed, not in the idle state that Disconnect leaves.
        QCOMPARE(window->session().state(), tandrel::Session::State::Closed);
        QCOMPARE(peer->recv_exactly(1), QByteArray());
    }
};

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included after it.
QTEST_MAIN(TestWindowFlows)
#include "tst_window_flows.moc"
