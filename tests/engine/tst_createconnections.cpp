#include "loopback.h"
#include "rawpeer.h"

#include "tessary/bytefifo.h"
#include "tessary/error.h"
#include "tessary/ipreceiveprocess.h"
#include "tessary/tessary.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using tessary::CreateConnections;
using tessary::Socket;
using tessary::SocketPtr;

namespace {

using loopback::read_exactly;
using loopback::recv_exactly;
using loopback::stays_silent;

using loopback::free_port;
using loopback::listening;

const QByteArray NO_CONNECTION("Error: No Connection\r");

QString endpoint(int port) { return QStringLiteral("127.0.0.1:%1").arg(port); }

int open_descriptors()
{
    return QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size();
}

// The message of a failure that rises out of body, and whether it had kind Kind.
template <typename Kind, typename Body>
QString failure_of(Body body, bool *right_kind)
{
    *right_kind = false;
    try {
        body();
    } catch (const Kind &e) {
        *right_kind = true;
        return QString::fromUtf8(e.what());
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<nothing raised>");
}

const QByteArray TEXT_BYTES("caf\xc3\xa9 \xe2\x82\xac\r\n"); // "café €" CRLF in UTF-8

} // namespace

class TestCreateConnections : public QObject {
    Q_OBJECT

private slots:
    void init() { QCoreApplication::processEvents(); }
    void refused_set_up_data();
    void refused_set_up();
    void tcp_client_exchange();
    void udp_client_exchange();
    void client_binds_to_the_local_endpoint_only_when_asked();
    void tcp_server_exchange();
    void second_server_on_a_port_fails_at_set_up();
    void tcp_server_without_client_and_queued_second_client();
    void udp_server_answers_first_sender_only();
    void udp_server_fixed_peer_sends_from_second_socket();
    void reset_by_peer_loses_bytes_and_failure_raised_once();
    void failed_connect_kinds_data();
    void failed_connect_kinds();
    void timed_out_connect_in_console_mode();
    void read_while_ending();
    void queued_sockets_closed_at_end();
    void broadcast_client_in_namespace();
    void cancel_writes_ends_a_waiting_write();
    void events_reach_the_handler_set_after_they_came_data();
    void events_reach_the_handler_set_after_they_came();
    void received_queue_is_the_workers_and_outlives_it();
    void last_send_time_is_taken_before_the_send();
    void end_connection_releases_a_full_queue_elsewhere();
};

void TestCreateConnections::refused_set_up_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("remote"); // "<null>" for an absent endpoint
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("message");

    const QString none("<null>");
    const QString invalid("Error: no valid ip address or port number");
    QTest::newRow("mode in capitals") << "TCPC"
                                      << "127.0.0.1:1" << none << "mode TCPC not supported";
    QTest::newRow("unknown mode") << "tcp"
                                  << "127.0.0.1:1" << none << "mode tcp not supported";
    QTest::newRow("client, null remote") << "tcpc" << none << "127.0.0.1:1" << invalid;
    QTest::newRow("client, no colon") << "tcpc"
                                      << "192.168.1.100" << none << invalid;
    QTest::newRow("client, no port") << "tcpc"
                                     << "192.168.1.100:" << none << invalid;
    QTest::newRow("client, port 0") << "tcpc"
                                    << "192.168.1.100:0" << none << invalid;
    QTest::newRow("client, empty host") << "tcpc"
                                        << ":8000" << none << invalid;
    QTest::newRow("client, two colons") << "tcpc"
                                        << "192.168.1.100:80:1" << none << invalid;
    QTest::newRow("client, IPv6 text") << "udpc"
                                       << "::1:8000" << none << invalid;
    QTest::newRow("server, null local") << "tcps"
                                        << "127.0.0.1:1" << none << invalid;
    QTest::newRow("udp server, bad local") << "udps"
                                           << "127.0.0.1:1"
                                           << "127.0.0.1:x" << invalid;
    QTest::newRow("client, port above range")
        << "tcpc"
        << "127.0.0.1:65536" << none << "connect(): port must be 0-65535.";
    QTest::newRow("client, negative port")
        << "udpc"
        << "127.0.0.1:-1" << none << "connect(): port must be 0-65535.";
    QTest::newRow("client, port beyond int")
        << "tcpc"
        << "127.0.0.1:4294967377" << none << "connect(): port must be 0-65535.";
    QTest::newRow("server, port above range") << "tcps" << none << "127.0.0.1:99999"
                                              << "bind(): port must be 0-65535.";
    QTest::newRow("udp server, negative port") << "udps" << none << "127.0.0.1:-80"
                                               << "bind(): port must be 0-65535.";
}

void TestCreateConnections::refused_set_up()
{
    QFETCH(QString, mode);
    QFETCH(QString, remote);
    QFETCH(QString, local);
    QFETCH(QString, message);
    auto text = [](const QString &t) { return t == "<null>" ? std::nullopt : std::optional(t); };
    const int before = open_descriptors();
    bool kind = false;
    const QString got = failure_of<tessary::Error>(
        [&] { CreateConnections(mode, text(remote), text(local), false); }, &kind);
    QVERIFY(kind);
    QCOMPARE(got, message);
    QCOMPARE(open_descriptors(), before); // nothing is left behind
}

// Client: text goes out as UTF-8; the peer's burst comes back through read(); a local endpoint
// is ignored, and broadcast asked for in a TCP mode is switched off.
void TestCreateConnections::tcp_client_exchange()
{
    auto listener = loopback::bound_tcp();
    listener->listen(1);
    CreateConnections conn(tessary::TCPC,
                           QStringLiteral("localhost:%1").arg(listener->local_name().port),
                           QStringLiteral("not an endpoint"), false, true);
    QVERIFY(!conn.udp_broadcast());
    SocketPtr peer = listener->accept();
    const SocketPtr main_socket = conn.sock();

    conn.write(QString::fromUtf8(TEXT_BYTES));
    QCOMPARE(recv_exactly(peer, TEXT_BYTES.size()), TEXT_BYTES);
    peer->send_all(QByteArray("ok\xc3\xa9\r\n"));
    QCOMPARE(read_exactly(conn, 6), QByteArray("ok\xc3\xa9\r\n"));
    QCOMPARE(conn.read(), QByteArray());

    conn.end_connection();
    QCOMPARE(conn.read(), NO_CONNECTION);
    QVERIFY(main_socket->is_closed());
    QVERIFY(!conn.sock() && !conn.sender() && !conn.receiver());
    conn.write(QStringLiteral("nothing")); // ended: does nothing
    peer->set_timeout(5.0);
    QCOMPARE(peer->recv(16), QByteArray()); // the peer sees the connection closed
    conn.end_connection();                  // a second end changes nothing
}

void TestCreateConnections::udp_client_exchange()
{
    auto peer = loopback::bound_udp();
    CreateConnections conn(tessary::UDPC, endpoint(peer->local_name().port), std::nullopt, false);
    conn.write(QString::fromUtf8(TEXT_BYTES));
    peer->set_timeout(5.0);
    const auto [bytes, from] = peer->recvfrom(1024);
    QCOMPARE(bytes, TEXT_BYTES);
    QCOMPARE(from, conn.sock()->local_name());
    peer->sendto(QByteArray("\xc3\xa9"), from);
    QCOMPARE(read_exactly(conn, 2), QByteArray("\xc3\xa9"));
    conn.end_connection();
}

// A client ignores its local endpoint unless asked to bind to it; then its datagrams leave
// from that port.
void TestCreateConnections::client_binds_to_the_local_endpoint_only_when_asked()
{
    auto peer = loopback::bound_udp();
    peer->set_timeout(5.0);
    const int local_port = free_port(Socket::Type::Udp);
    for (const bool bind : {false, true}) {
        CreateConnections conn(tessary::UDPC, endpoint(peer->local_name().port),
                               endpoint(local_port), false, false, false, std::nullopt, bind);
        conn.write(QStringLiteral("x"));
        const auto [bytes, from] = peer->recvfrom(1024);
        QCOMPARE(bytes, QByteArray("x"));
        QCOMPARE(from.port == local_port, bind);
        conn.end_connection();
    }
}

void TestCreateConnections::tcp_server_exchange()
{
    const int port = free_port(Socket::Type::Tcp);
    CreateConnections conn(tessary::TCPS, QStringLiteral("::garbage::"), endpoint(port), false);
    QTRY_VERIFY(listening(port));
    auto client = Socket::create(Socket::Type::Tcp);
    client->connect(loopback::HOST, port);
    client->send_all(TEXT_BYTES);
    QCOMPARE(read_exactly(conn, TEXT_BYTES.size()), TEXT_BYTES);
    conn.write(QString::fromUtf8("\xc3\xa9"));
    QCOMPARE(recv_exactly(client, 2), QByteArray("\xc3\xa9"));
    loopback::StdoutCapture capture;
    conn.end_connection();
    capture.restore();
    QCOMPARE(
        QString::fromStdString(capture.text()),
        QStringLiteral("on_finished:[tessary][20] must_stop\non_finished:[tessary][23] close\n"));
    client->set_timeout(5.0);
    QCOMPARE(client->recv(16), QByteArray());

    // The server closed the connection first, so it lingers in TIME_WAIT; the port serves
    // again at once all the same, while a second listener on it is still refused.
    CreateConnections again(tessary::TCPS, std::nullopt, endpoint(port), false);
    QTRY_VERIFY(listening(port));
    bool right_kind = false;
    const QString refused = failure_of<tessary::SocketError>(
        [&] { CreateConnections(tessary::TCPS, std::nullopt, endpoint(port), false); },
        &right_kind);
    QVERIFY(right_kind);
    QCOMPARE(refused, QStringLiteral("[Errno 98] Address already in use"));
    again.end_connection();
}

// Two servers built one right after the other on one port: the second fails in its
// constructor, and the first keeps the port and serves on it.
void TestCreateConnections::second_server_on_a_port_fails_at_set_up()
{
    const int port = free_port(Socket::Type::Tcp);
    for (int round = 0; round < 5; ++round) {
        CreateConnections first(tessary::TCPS, std::nullopt, endpoint(port), false);
        bool right_kind = false;
        const QString refused = failure_of<tessary::SocketError>(
            [&] { CreateConnections(tessary::TCPS, std::nullopt, endpoint(port), false); },
            &right_kind);
        QVERIFY(right_kind);
        QCOMPARE(refused, QStringLiteral("[Errno 98] Address already in use"));
        auto client = Socket::create(Socket::Type::Tcp);
        client->connect(loopback::HOST, port);
        client->send_all("mine");
        QCOMPARE(read_exactly(first, 4), QByteArray("mine"));
        loopback::StdoutCapture quiet;
        first.end_connection();
    }
}

// Before any client, a write waits the whole 4 s and sends nothing. Then: the first client
// resets and its dead connection is dropped; a second is accepted, and the next write reaches
// it. The first client's failure rises once, at the end.
void TestCreateConnections::tcp_server_without_client_and_queued_second_client()
{
    const int port = free_port(Socket::Type::Tcp);
    CreateConnections conn(tessary::TCPS, std::nullopt, endpoint(port), false);

    {
        loopback::StdoutCapture capture;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(conn.write(QStringLiteral("early")), tessary::SendOutcome::NoSocket);
        const qint64 waited = timer.elapsed();
        capture.restore();
        QCOMPARE(QString::fromStdString(capture.text()),
                 QStringLiteral("[tessary][01] Error:no socket\n"));
        QVERIFY2(waited >= 4000, qPrintable(QString::number(waited)));
    }

    loopback::StdoutCapture capture;
    QVERIFY(listening(port));
    {
        const auto client = loopback::RawPeer::connect_to(port);
        QVERIFY(client);
        client->reset();
    }
    QTRY_VERIFY(QString::fromStdString(capture.text()).contains("on_failed:"));
    auto second = Socket::create(Socket::Type::Tcp);
    second->connect(loopback::HOST, port);
    QVERIFY(conn.has_error());

    QCOMPARE(conn.write(QStringLiteral("second")), tessary::SendOutcome::Sent);
    QCOMPARE(recv_exactly(second, 6), QByteArray("second"));
    second->send_all("back");
    QCOMPARE(read_exactly(conn, 4), QByteArray("back"));

    bool kind = false;
    const QString message =
        failure_of<tessary::ConnectionResetError>([&] { conn.end_connection(); }, &kind);
    QVERIFY2(kind, qPrintable(message));
    QVERIFY(message.startsWith("[Errno 104] "));
    QVERIFY(!conn.has_error());
    conn.end_connection(); // raised once only
    capture.restore();
}

void TestCreateConnections::udp_server_answers_first_sender_only()
{
    const int port = free_port(Socket::Type::Udp);
    CreateConnections conn(tessary::UDPS, std::nullopt, endpoint(port), false);
    auto first = loopback::bound_udp();
    auto later = loopback::bound_udp();
    const tessary::PeerAddress server{loopback::HOST, port};

    first->sendto(TEXT_BYTES, server);
    QCOMPARE(read_exactly(conn, TEXT_BYTES.size()), TEXT_BYTES);
    later->sendto("x", server);
    QCOMPARE(read_exactly(conn, 1), QByteArray("x"));

    conn.write(QString::fromUtf8("\xc3\xa9"));
    first->set_timeout(5.0);
    const auto [bytes, from] = first->recvfrom(1024);
    QCOMPARE(bytes, QByteArray("\xc3\xa9"));
    QCOMPARE(from, server); // answered from the listening port
    QVERIFY(stays_silent(later, 0.2));
    conn.end_connection();
    // The port is free again as soon as the connection has ended.
    CreateConnections again(tessary::UDPS, std::nullopt, endpoint(port), false);
    again.end_connection();
}

void TestCreateConnections::udp_server_fixed_peer_sends_from_second_socket()
{
    const int port = free_port(Socket::Type::Udp);
    auto peer = loopback::bound_udp();
    const int before = open_descriptors();
    auto conn = std::make_unique<CreateConnections>(
        tessary::UDPS, endpoint(peer->local_name().port), endpoint(port), false);

    conn->write(QStringLiteral("first")); // at once, before anything was received
    peer->set_timeout(5.0);
    const auto [bytes, from] = peer->recvfrom(1024);
    QCOMPARE(bytes, QByteArray("first"));
    QVERIFY(from.port != port);
    peer->sendto("in", {loopback::HOST, port});
    QCOMPARE(read_exactly(*conn, 2), QByteArray("in"));

    const SocketPtr send_socket = conn->sender()->sock();
    conn->end_connection();
    // The send socket went with the send worker (only this test holds it now), the main
    // socket with the connection.
    QCOMPARE(send_socket.use_count(), 1L);
    QTRY_COMPARE(open_descriptors(), before + 1);
}

// The peer resets a client connection: the write that meets it returns normally, later
// writes report that no socket is left; the receive failure rises once from end_connection,
// after everything is closed.
void TestCreateConnections::reset_by_peer_loses_bytes_and_failure_raised_once()
{
    loopback::RawListener device;
    CreateConnections conn(tessary::TCPC, endpoint(device.port()), std::nullopt, false);
    const auto peer = device.accept();
    QVERIFY(peer);
    const SocketPtr main_socket = conn.sock();

    loopback::StdoutCapture capture;
    peer->reset();
    QTRY_VERIFY(conn.has_error()); // delivered through this thread's event queue
    QCOMPARE(conn.write(QStringLiteral("lost")), tessary::SendOutcome::Lost);
    QVERIFY(!conn.sender()->has_socket());
    QVERIFY(conn.send_side_gone());
    // No socket can ever come: the write says so at once instead of waiting out its attempts.
    QElapsedTimer writing;
    writing.start();
    QCOMPARE(conn.write(QStringLiteral("later")), tessary::SendOutcome::NoSocket);
    QVERIFY2(writing.elapsed() < 100, qPrintable(QString::number(writing.elapsed())));
    capture.restore();
    QCOMPARE(QString::fromStdString(capture.text()),
             QStringLiteral("[tessary][00] Error: [Errno 104] Connection reset by peer\n"
                            "on_failed:[Errno 104] Connection reset by peer\n"
                            "[tessary][01] Error:no socket\n"));

    bool closed_first = false;
    bool kind = false;
    const QString message = failure_of<tessary::ConnectionResetError>(
        [&] {
            try {
                conn.end_connection();
            } catch (...) {
                closed_first = main_socket->is_closed() && !conn.sender() && !conn.receiver();
                throw;
            }
        },
        &kind);
    QVERIFY2(kind, qPrintable(message));
    QCOMPARE(message, QStringLiteral("[Errno 104] Connection reset by peer"));
    QVERIFY(closed_first);
    conn.end_connection(); // raised once only
    QCOMPARE(conn.read(), NO_CONNECTION);
}

// The two failed connects the window answers with an alert rise as their own kinds, with the
// platform's words, and leave no descriptor behind.
void TestCreateConnections::failed_connect_kinds_data()
{
    QTest::addColumn<int>("error_number");
    QTest::addColumn<QString>("message");
    QTest::newRow("refused") << ECONNREFUSED << "Connection refused";
    QTest::newRow("timed out") << ETIMEDOUT << "Connection timed out";
}

void TestCreateConnections::failed_connect_kinds()
{
    QFETCH(int, error_number);
    QFETCH(QString, message);
    const int before = open_descriptors();
    // A port bound a moment ago and closed refuses for real; a time-out is made up.
    const int port = free_port(Socket::Type::Tcp);
    if (error_number == ETIMEDOUT)
        tessary::testing::fail_next_connect(ETIMEDOUT);
    bool kind = false;
    const auto connect = [&] {
        CreateConnections(tessary::TCPC, endpoint(port), std::nullopt, false);
    };
    const QString got = error_number == ECONNREFUSED
        ? failure_of<tessary::ConnectionRefusedError>(connect, &kind)
        : failure_of<tessary::TimeoutError>(connect, &kind);
    QVERIFY2(kind, qPrintable(got));
    QCOMPARE(got, QStringLiteral("[Errno %1] %2").arg(error_number).arg(message));
    QCOMPARE(open_descriptors(), before);
}

// Console mode: the time-out is written, not raised; the connection is left without workers
// and with its socket open until end_connection.
void TestCreateConnections::timed_out_connect_in_console_mode()
{
    tessary::testing::fail_next_connect(ETIMEDOUT);
    loopback::StdoutCapture capture;
    CreateConnections conn(tessary::TCPC, endpoint(9), std::nullopt, true);
    capture.restore();
    QCOMPARE(QString::fromStdString(capture.text()),
             QStringLiteral("\nError: [Errno %1] Connection timed out\n").arg(ETIMEDOUT));
    QVERIFY(!conn.sender());
    QVERIFY(!conn.receiver());
    QCOMPARE(conn.read(), NO_CONNECTION);
    conn.write(QStringLiteral("nothing"));
    const SocketPtr main_socket = conn.sock();
    QVERIFY(!main_socket->is_closed());
    conn.end_connection();
    QVERIFY(main_socket->is_closed());
}

// read() on another thread while the connection ends: every result is received data, or
// the no-connection bytes once the worker is gone, and never data after that.
void TestCreateConnections::read_while_ending()
{
    auto listener = loopback::bound_tcp();
    listener->listen(1);
    CreateConnections conn(tessary::TCPC, endpoint(listener->local_name().port), std::nullopt,
                           false);
    SocketPtr peer = listener->accept();
    peer->send_all("abc");

    std::atomic<bool> stop{false};
    std::atomic<bool> data_after_end{false};
    std::atomic<bool> saw_end{false};
    std::atomic<int> received{0};
    QByteArray data; // the poller's own until it is joined
    std::thread poller([&] {
        while (!stop.load()) {
            const QByteArray got = conn.read();
            if (got == NO_CONNECTION) {
                saw_end.store(true);
            } else if (!got.isEmpty()) {
                data_after_end.store(data_after_end.load() || saw_end.load());
                data += got;
                received.fetch_add(got.size());
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    QVERIFY(loopback::wait_until([&] { return received.load() == 3; }));
    peer->send_all("more"); // may or may not be read before the end; never after it
    conn.end_connection();
    QVERIFY(loopback::wait_until([&] { return saw_end.load(); }));
    stop.store(true);
    poller.join();
    QVERIFY(!data_after_end.load());
    QVERIFY(data == "abc" || data == "abcmore");
}

// Clients accepted but never taken by the send side are closed with the connection, not only
// when the object goes.
void TestCreateConnections::queued_sockets_closed_at_end()
{
    const int port = free_port(Socket::Type::Tcp);
    const int before = open_descriptors();
    CreateConnections conn(tessary::TCPS, std::nullopt, endpoint(port), false);
    QTRY_VERIFY(listening(port));
    auto capture = std::make_unique<loopback::StdoutCapture>();
    {
        const auto client = loopback::RawPeer::connect_to(port);
        QVERIFY(client);
        client->reset();
    }
    QTRY_VERIFY(QString::fromStdString(capture->text()).contains("on_failed:"));
    auto second = Socket::create(Socket::Type::Tcp);
    second->connect(loopback::HOST, port);
    second->send_all("x");
    QCOMPARE(read_exactly(conn, 1), QByteArray("x"));

    QVERIFY_EXCEPTION_THROWN(conn.end_connection(), tessary::ConnectionResetError);
    capture.reset();
    second.reset();
    QTRY_COMPARE(open_descriptors(), before);
}

// A server's write waits for a client; the owner cancels writes: the waiting write ends
// within an attempt interval with Cancelled and sends nothing, and later writes return
// Cancelled at once, even once a client has come.
void TestCreateConnections::cancel_writes_ends_a_waiting_write()
{
    const int port = free_port(Socket::Type::Tcp);
    CreateConnections conn(tessary::TCPS, std::nullopt, endpoint(port), false);
    loopback::StdoutCapture capture;
    std::atomic<int> outcome{-1};
    std::thread writer([&] { outcome = static_cast<int>(conn.write(QStringLiteral("waiting"))); });
    QTest::qWait(250); // the write is waiting for its hand-over
    QCOMPARE(outcome.load(), -1);
    QElapsedTimer cancelling;
    cancelling.start();
    conn.cancel_writes();
    QVERIFY(loopback::wait_until([&] { return outcome.load() != -1; }, 1000));
    const qint64 took = cancelling.elapsed();
    writer.join();
    QCOMPARE(outcome.load(), static_cast<int>(tessary::SendOutcome::Cancelled));
    QVERIFY2(took < 1000, qPrintable(QString::number(took)));

    const auto client = loopback::RawPeer::connect_to(port);
    QVERIFY(client);
    QElapsedTimer later;
    later.start();
    QCOMPARE(conn.write(QStringLiteral("later")), tessary::SendOutcome::Cancelled);
    QVERIFY(later.elapsed() < 100);
    capture.restore();
    QVERIFY2(capture.text().find("[tessary][01]") == std::string::npos, capture.text().c_str());
    conn.end_connection();
    QCOMPARE(client->recv_exactly(1), QByteArray()); // nothing was sent
}

// Events that came before the handler was set reach it in order, whether or not the thread
// processed them meanwhile.
void TestCreateConnections::events_reach_the_handler_set_after_they_came_data()
{
    QTest::addColumn<bool>("delivered_first");
    QTest::newRow("set before the thread processes its events") << false;
    // As when a client is accepted while the owner has not yet taken the connection over:
    // the accepted event reaches the connection before it has a handler.
    QTest::newRow("set after the event reached the connection") << true;
}

void TestCreateConnections::events_reach_the_handler_set_after_they_came()
{
    QFETCH(bool, delivered_first);
    const int port = free_port(Socket::Type::Tcp);
    CreateConnections conn(tessary::TCPS, std::nullopt, endpoint(port), false);
    auto client = Socket::create(Socket::Type::Tcp);
    client->connect(loopback::HOST, port);
    client->send_all("x");
    QCOMPARE(read_exactly(conn, 1), QByteArray("x")); // accepted and served by now
    if (delivered_first)
        QCoreApplication::sendPostedEvents(); // the accepted event, posted before the byte came
    std::vector<tessary::ConnectionEvent> events;
    conn.set_event_handler([&](const tessary::ConnectionEvent &event) { events.push_back(event); });
    QTRY_COMPARE(int(events.size()), 1);
    QVERIFY(events[0].kind == tessary::ConnectionEvent::Kind::Accepted);
    QVERIFY(events[0].peer == client->local_name());
    client.reset(); // orderly close
    QTRY_COMPARE(int(events.size()), 2);
    QVERIFY(events[1].kind == tessary::ConnectionEvent::Kind::Closed);
    QVERIFY(events[1].peer == events[0].peer);
    loopback::StdoutCapture quiet;
    conn.end_connection();
}

void TestCreateConnections::received_queue_is_the_workers_and_outlives_it()
{
    auto peer = loopback::bound_udp();
    CreateConnections conn(tessary::UDPC, endpoint(peer->local_name().port), std::nullopt, false);
    const std::shared_ptr<tessary::ByteFifo> queue = conn.received_queue();
    QVERIFY(queue);
    QCOMPARE(queue, conn.receiver()->rd_queue);
    conn.write(QStringLiteral("hi"));
    peer->set_timeout(5.0);
    const auto [bytes, from] = peer->recvfrom(16);
    peer->sendto("back", from);
    QVERIFY(loopback::wait_until([&] { return queue->size() == 4; }));
    QCOMPARE(queue->take_pieces(100).front().bytes, QByteArray("back"));
    loopback::StdoutCapture quiet;
    conn.end_connection();
    QVERIFY(!conn.received_queue());
    QCOMPARE(queue->size(), qint64(0)); // still valid, and empty
    tessary::Device &device = conn;
    QVERIFY(!device.received_queue());
}

void TestCreateConnections::last_send_time_is_taken_before_the_send()
{
    auto peer = loopback::bound_udp();
    CreateConnections conn(tessary::UDPC, endpoint(peer->local_name().port), std::nullopt, false);
    QCOMPARE(conn.last_send_time_ms(), qint64(0));
    const qint64 before = tessary::wall_clock_ms();
    QCOMPARE(conn.write(QStringLiteral("now")), tessary::SendOutcome::Sent);
    const qint64 after = tessary::wall_clock_ms();
    QVERIFY(conn.last_send_time_ms() >= before && conn.last_send_time_ms() <= after);
    QCOMPARE(conn.last_send_time_ms(), conn.sender()->last_send_time_ms());
    loopback::StdoutCapture quiet;
    conn.end_connection();
    QCOMPARE(conn.last_send_time_ms(), qint64(0));
}

// A flood nobody took fills the queue to its bound; ending the connection hands those bytes
// to another thread to release, so the caller does not pay for freeing them.
void TestCreateConnections::end_connection_releases_a_full_queue_elsewhere()
{
    auto listener = loopback::bound_tcp();
    listener->listen(1);
    CreateConnections conn(tessary::TCPC, endpoint(listener->local_name().port), std::nullopt,
                           false);
    SocketPtr device = listener->accept();
    const qint64 limit = conn.receiver()->rd_queue_limit.load();
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        const QByteArray block(64 * 1024, 'f');
        device->set_timeout(0.05);
        QDeadlineTimer deadline(20000);
        while (flooding && !deadline.hasExpired()) {
            try {
                device->send(block);
            } catch (const tessary::SocketError &) {
                // held back, or the connection is gone
            }
        }
    });
    const auto stop_flood = qScopeGuard([&] {
        flooding = false;
        flood.join();
    });
    QVERIFY(loopback::wait_until([&] { return conn.received_queue()->size() >= limit; }, 15000));

    std::mutex mutex;
    std::vector<std::pair<std::thread::id, qint64>> releases;
    tessary::testing::observe_releases([&](qint64 bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        releases.emplace_back(std::this_thread::get_id(), bytes);
    });
    const auto stop_observing = qScopeGuard([] { tessary::testing::observe_releases(nullptr); });
    const std::shared_ptr<tessary::ByteFifo> queue = conn.received_queue();
    loopback::StdoutCapture quiet;
    conn.end_connection();
    QCOMPARE(queue->size(), qint64(0));
    QVERIFY(loopback::wait_until([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !releases.empty();
    }));
    std::lock_guard<std::mutex> lock(mutex);
    QCOMPARE(int(releases.size()), 1);
    QVERIFY(releases[0].first != std::this_thread::get_id());
    QVERIFY2(releases[0].second >= limit, qPrintable(QString::number(releases[0].second)));
}

namespace {

const char NETNS_MARK[] = "TANDREL_TEST_IN_NETNS";

// A namespace made for the test has the loopback interface alone.
bool in_fresh_namespace()
{
    QFile table("/proc/net/dev");
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = table.readAll().trimmed().split('\n');
    return lines.size() == 3 && lines[2].trimmed().startsWith("lo:");
}

bool run_ip(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("ip"), arguments) == 0;
}

// Inside the test's own network namespace: loopback up, and a LAN 10.9.8.0/24 on one end of
// a virtual pair (or a dummy interface) with the default route on it.
bool set_up_namespace_lan()
{
    if (!run_ip({"link", "set", "lo", "up"}))
        return false;
    const bool made = run_ip({"link", "add", "tb0", "type", "dummy"})
        || (run_ip({"link", "add", "tb0", "type", "veth", "peer", "name", "tb1"})
            && run_ip({"link", "set", "tb1", "up"}));
    return made && run_ip({"addr", "add", "10.9.8.7/24", "brd", "+", "dev", "tb0"})
        && run_ip({"link", "set", "tb0", "up"})
        && run_ip({"route", "add", "default", "dev", "tb0"});
}

} // namespace

// Broadcast leaves this machine, so it is only tried inside a network namespace made for the
// test: the test runs itself again under unshare and checks that run's outcome.
void TestCreateConnections::broadcast_client_in_namespace()
{
    if (qEnvironmentVariableIsSet(NETNS_MARK)) {
        QVERIFY2(in_fresh_namespace(), "broadcast is only tried inside a namespace of its own");
        // Without a LAN address and without a local host, the set-up fails.
        QVERIFY_EXCEPTION_THROWN(CreateConnections(tessary::UDPC, QStringLiteral("10.9.8.1:9"),
                                                   std::nullopt, false, true),
                                 tessary::SetupError);
        if (!set_up_namespace_lan())
            QSKIP("could not make a LAN inside the network namespace (ip link/addr/route)");

        auto peer = Socket::create(Socket::Type::Udp);
        peer->bind("", 0); // every address: broadcasts included
        const int port = peer->local_name().port;
        peer->set_timeout(5.0);
        for (const std::optional<QString> &local :
             {std::optional<QString>(), std::optional<QString>("10.9.8.7:0"),
              std::optional<QString>(":5"), std::optional<QString>("10.9.8.7:7777")}) {
            // The remote host is replaced by the broadcast address; only its port counts.
            CreateConnections conn(tessary::UDPC, QStringLiteral("10.9.8.1:%1").arg(port), local,
                                   false, true);
            QVERIFY(conn.udp_broadcast());
            QCOMPARE(conn.sock()->local_name().host, std::string("10.9.8.7"));
            QVERIFY(conn.sock()->local_name().port != 7777); // the local port is never used
            conn.write(QString::fromUtf8("\xc3\xa9"));
            const auto [bytes, from] = peer->recvfrom(1024);
            QCOMPARE(bytes, QByteArray("\xc3\xa9"));
            QCOMPARE(from, conn.sock()->local_name());
            peer->sendto("back", from);
            QCOMPARE(read_exactly(conn, 4), QByteArray("back"));
            conn.end_connection();
        }
        return;
    }

    QStringList prefix{"--net"};
    if (QProcess::execute("unshare", {"--net", "true"}) != 0) {
        prefix = QStringList{"-r", "--net"};
        if (QProcess::execute("unshare", {"-r", "--net", "true"}) != 0)
            QSKIP("unshare --net is not possible here; broadcast is only tried in a namespace");
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(NETNS_MARK, "1");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start("unshare",
                prefix
                    + QStringList{QCoreApplication::applicationFilePath(),
                                  "broadcast_client_in_namespace"});
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAll());
    if (output.contains("SKIP   :"))
        QSKIP(qPrintable(output.section("SKIP   :", 1).section('\n', 0, 0).trimmed()));
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(output));
    QVERIFY2(output.contains("PASS   : TestCreateConnections::broadcast_client_in_namespace()"),
             qPrintable(output));
}

QTEST_GUILESS_MAIN(TestCreateConnections)
#include "tst_createconnections.moc"
