#include "loopback.h"
#include "rawpeer.h"

#include "tessary/error.h"
#include "tessary/ipsendprocess.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using tessary::HandOverFifo;
using tessary::IpSendProcess;
using tessary::PeerAddress;
using tessary::Socket;
using tessary::SocketPtr;

namespace {

using loopback::recv_exactly;
using loopback::stays_silent;

} // namespace

class TestIpSendProcess : public QObject {
    Q_OBJECT

private slots:
    void sends_on_connection_data();
    void sends_on_connection();
    void wrong_kind_of_data_is_refused();
    void long_message_is_sent_whole_data();
    void long_message_is_sent_whole();
    void slow_but_steady_peer_is_never_stalled();
    void cancel_ends_a_write_that_waits_for_room();
    void peer_gone_drops_socket_data();
    void peer_gone_drops_socket();
    void hand_over_is_taken_after_first_interval();
    void udp_hand_over_comes_with_its_address();
    void writes_go_to_their_client();
    void datagram_after_a_refusal_is_sent();
    void datagram_to_held_address();
};

void TestIpSendProcess::sends_on_connection_data()
{
    QTest::addColumn<bool>("is_bytes");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("text as UTF-8") << false << false << QByteArray("caf\xc3\xa9 abc\r\n");
    QTest::newRow("bytes as they are") << true << false << QByteArray("\x00\xff\xc3(\r", 5);
    QTest::newRow("raw bytes on a text sender")
        << false << true << QByteArray("\x00\xff\xc3(\r", 5);
    QTest::newRow("raw bytes on a byte sender") << true << true << QByteArray("\xfe\x00\n", 3);
}

void TestIpSendProcess::sends_on_connection()
{
    QFETCH(bool, is_bytes);
    QFETCH(bool, raw);
    QFETCH(QByteArray, expected);
    auto [client, server] = loopback::tcp_pair();
    IpSendProcess sender(client, nullptr, std::nullopt, is_bytes);
    tessary::SendOutcome outcome;
    if (raw)
        outcome = sender.write_raw(expected);
    else if (is_bytes)
        outcome = sender.write(expected);
    else
        outcome = sender.write(QString::fromUtf8(expected));
    QCOMPARE(outcome, tessary::SendOutcome::Sent);
    QCOMPARE(recv_exactly(server, expected.size()), expected);
    QVERIFY(stays_silent(server, 0.05));
}

void TestIpSendProcess::wrong_kind_of_data_is_refused()
{
    auto [client, server] = loopback::tcp_pair();
    IpSendProcess text_sender(client, nullptr, std::nullopt, false);
    QVERIFY_EXCEPTION_THROWN(text_sender.write(QByteArray("x")), std::invalid_argument);
    IpSendProcess byte_sender(client, nullptr, std::nullopt, true);
    QVERIFY_EXCEPTION_THROWN(byte_sender.write(QStringLiteral("x")), std::invalid_argument);
    QVERIFY(stays_silent(server, 0.05));
}

// Far more than the socket buffers hold: the write goes on as long as the peer takes bytes,
// however slowly (a socket time-out of 0.2 s bounds no part of it), and gives up only once the
// peer has taken nothing for the stall limit; what went out is an intact prefix, and the
// sender says how much.
void TestIpSendProcess::long_message_is_sent_whole_data()
{
    QTest::addColumn<int>("read_bytes");  // per read of the peer
    QTest::addColumn<int>("pause_ms");    // between its reads
    QTest::addColumn<int>("stops_after"); // bytes after which it reads no more; 0: never
    // More than the buffers on the way hold, however large the peer's grew while it read.
    QTest::addColumn<int>("mebibytes");
    QTest::newRow("peer keeps up") << 256 * 1024 << 0 << 0 << 6;
    QTest::newRow("peer reads slowly") << 64 * 1024 << 5 << 0 << 6;
    QTest::newRow("peer stops reading") << 64 * 1024 << 0 << 1024 * 1024 << 48;
}

void TestIpSendProcess::long_message_is_sent_whole()
{
    QFETCH(int, read_bytes);
    QFETCH(int, pause_ms);
    QFETCH(int, stops_after);
    QFETCH(int, mebibytes);
    auto [client, server] = loopback::tcp_pair();
    client->set_timeout(0.2);
    QByteArray message(mebibytes * 1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < message.size(); ++i)
        message[i] = static_cast<char>(i * 7 + i / 251);

    QByteArray received;
    std::atomic<bool> written{false};
    std::thread reader([&, server = server] {
        server->set_timeout(0.05);
        QDeadlineTimer deadline(10000);
        while (!written && received.size() < message.size() && !deadline.hasExpired()) {
            if (stops_after > 0 && received.size() >= stops_after) {
                QThread::msleep(5);
                continue;
            }
            QThread::msleep(static_cast<unsigned long>(pause_ms));
            if (const auto part = server->try_recv(read_bytes))
                received += *part;
        }
    });
    IpSendProcess sender(client, nullptr, std::nullopt, true);
    sender.set_stall_limit(std::chrono::milliseconds(300));
    QElapsedTimer timer;
    timer.start();
    const tessary::SendOutcome outcome = sender.write(message);
    const qint64 held = timer.elapsed();
    written = true;
    reader.join();
    if (stops_after == 0) {
        QCOMPARE(outcome, tessary::SendOutcome::Sent);
        QCOMPARE(sender.last_sent_count(), qint64(message.size()));
        while (received.size() < message.size())
            received += server->recv(256 * 1024);
        QCOMPARE(received.size(), message.size());
    } else {
        QCOMPARE(outcome, tessary::SendOutcome::Stalled);
        QVERIFY2(held < 3000, qPrintable(QString::number(held)));
        QVERIFY(sender.last_sent_count() >= received.size());
        QVERIFY(sender.last_sent_count() < message.size());
    }
    QVERIFY(received == message.left(received.size()));
}

// A peer that reads slowly but steadily (small reads through a small window) takes bytes all
// the time, though the platform says there is room for more only once a large part of the
// send buffer has drained, which takes that peer far longer than the stall limit: the write is
// never given up, and goes on to the end.
void TestIpSendProcess::slow_but_steady_peer_is_never_stalled()
{
    loopback::RawListener listener(0, 64 * 1024);
    auto client = Socket::create(Socket::Type::Tcp);
    client->connect(loopback::HOST, listener.port());
    const std::unique_ptr<loopback::RawPeer> peer = listener.accept();
    QVERIFY(peer);
    QByteArray message(5 * 1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < message.size(); ++i)
        message[i] = static_cast<char>(i * 13 + i / 509);

    QByteArray received;
    std::atomic<bool> written{false};
    std::thread reader([&] {
        // About 0.8 MB/s.
        QDeadlineTimer deadline(30000);
        while (!written && !deadline.hasExpired()) {
            QThread::msleep(10);
            received += peer->recv_now(8 * 1024);
        }
    });
    IpSendProcess sender(client, nullptr, std::nullopt, true);
    sender.set_stall_limit(500ms);
    const tessary::SendOutcome outcome = sender.write(message);
    written = true;
    reader.join();
    QCOMPARE(outcome, tessary::SendOutcome::Sent);
    QCOMPARE(sender.last_sent_count(), qint64(message.size()));
    received += peer->recv_exactly(message.size() - received.size());
    QCOMPARE(received.size(), message.size());
    QVERIFY(received == message);
}

// A write that waits for room is given up at once by cancel_writes, and says how much went.
void TestIpSendProcess::cancel_ends_a_write_that_waits_for_room()
{
    auto [client, server] = loopback::tcp_pair();
    IpSendProcess sender(client, nullptr, std::nullopt, true);
    const QByteArray message(8 * 1024 * 1024, 'c');
    std::optional<tessary::SendOutcome> outcome;
    std::thread writer([&] { outcome = sender.write(message); });
    // Once the peer has bytes, the write is under way: it cannot end before the peer reads.
    QVERIFY(loopback::wait_until([&server] {
        return server->wait_readable(nullptr, std::chrono::nanoseconds(0)).readable;
    }));
    QElapsedTimer timer;
    timer.start();
    sender.cancel_writes();
    writer.join();
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(outcome, std::optional<tessary::SendOutcome>(tessary::SendOutcome::Cancelled));
    QVERIFY(sender.last_sent_count() > 0);
    QVERIFY(sender.last_sent_count() < message.size());
    QCOMPARE(sender.write(QByteArray("later")), tessary::SendOutcome::Cancelled);
    Q_UNUSED(server);
}

void TestIpSendProcess::peer_gone_drops_socket_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("peer reset") << true;
    QTest::newRow("peer closed") << false;
}

// A peer that reset or closed the connection: the write that meets it returns normally and
// loses its bytes; the process gets no SIGPIPE; later writes report that no socket is left.
void TestIpSendProcess::peer_gone_drops_socket()
{
    QFETCH(bool, reset);
    auto listener = loopback::bound_tcp();
    listener->listen(1);
    auto peer = loopback::RawPeer::connect_to(listener->local_name().port);
    QVERIFY(peer);
    SocketPtr accepted = listener->accept();
    if (reset) {
        peer->reset();
    } else {
        // An orderly close: the first send draws a reset, later ones meet a broken pipe.
        peer.reset();
    }
    IpSendProcess sender(accepted, nullptr, std::nullopt, false);
    sender.set_attempt_interval(1ms);
    accepted.reset();

    loopback::StdoutCapture capture;
    for (int i = 0; i < 3 && sender.has_socket(); ++i) {
        sender.write(QStringLiteral("lost"));
        QThread::msleep(20); // lets the peer's reset arrive before the next send
    }
    QVERIFY(!sender.has_socket());
    QVERIFY(!QString::fromStdString(capture.text()).contains("no socket"));
    sender.write(QStringLiteral("after"));
    capture.restore();
    QCOMPARE(QString::fromStdString(capture.text()),
             QStringLiteral("[tessary][01] Error:no socket\n"));
}

// The first look at the FIFO comes one interval after the call, even with a socket queued.
void TestIpSendProcess::hand_over_is_taken_after_first_interval()
{
    auto [client, server] = loopback::tcp_pair();
    auto fifo = std::make_shared<HandOverFifo>();
    fifo->put(server);
    IpSendProcess sender(nullptr, fifo, std::nullopt, false);
    QVERIFY(!sender.has_socket());
    QElapsedTimer timer;
    timer.start();
    sender.write(QStringLiteral("hi"));
    QVERIFY(timer.elapsed() >= 100);
    QVERIFY(sender.has_socket());
    QCOMPARE(fifo->size(), 0);
    QCOMPARE(recv_exactly(client, 2), QByteArray("hi"));
}

// A UDP server hands over its own socket and the first sender's address together: the
// answer is a datagram to that address, from the server's port.
void TestIpSendProcess::udp_hand_over_comes_with_its_address()
{
    auto server = loopback::bound_udp();
    auto peer = loopback::bound_udp();
    auto fifo = std::make_shared<HandOverFifo>();
    fifo->put(server, peer->local_name());
    IpSendProcess sender(nullptr, fifo, std::nullopt, false);
    sender.set_attempt_interval(1ms);
    sender.write(QStringLiteral("answer"));
    QVERIFY(sender.address());
    QCOMPARE(*sender.address(), peer->local_name());
    peer->set_timeout(5.0);
    const auto [bytes, from] = peer->recvfrom(1024);
    QCOMPARE(bytes, QByteArray("answer"));
    QCOMPARE(from, server->local_name());
}

// Two clients queued, the first reset by its peer: a write for the first says its client has
// gone and sends nothing, to it or to the second; the second gets what is written for it;
// a write for the first afterwards goes nowhere and leaves the second held, and one for a
// client that is not queued goes nowhere at once. A write for whichever client there is
// meets its client's reset and loses its bytes.
void TestIpSendProcess::writes_go_to_their_client()
{
    auto listener = loopback::bound_tcp();
    listener->listen(2);
    const int port = listener->local_name().port;
    const auto first = loopback::RawPeer::connect_to(port);
    QVERIFY(first);
    SocketPtr first_accepted = listener->accept();
    SocketPtr second = loopback::connected_tcp(listener);
    SocketPtr second_accepted = listener->accept();

    auto fifo = std::make_shared<HandOverFifo>();
    fifo->put(first_accepted, 1);
    fifo->put(second_accepted, 2);
    IpSendProcess sender(nullptr, fifo, std::nullopt, false);
    sender.set_attempt_interval(1ms);

    first->reset();
    // The reset has arrived once the first connection's read fails.
    QVERIFY_EXCEPTION_THROWN(first_accepted->recv(16), tessary::ConnectionResetError);
    first_accepted.reset();
    second_accepted.reset();
    QCOMPARE(sender.write_raw("PONG 1", 1), tessary::SendOutcome::ClientGone);
    QCOMPARE(sender.last_sent_count(), 0);
    QCOMPARE(fifo->size(), 1); // the second still waits for what is its own
    QCOMPARE(sender.write_raw("PONG 2", 2), tessary::SendOutcome::Sent);
    QCOMPARE(sender.client(), tessary::ClientId(2));
    QCOMPARE(recv_exactly(second, 6), QByteArray("PONG 2"));
    QCOMPARE(sender.write_raw("late 1", 1), tessary::SendOutcome::ClientGone);
    QVERIFY(sender.has_socket());
    QCOMPARE(sender.client(), tessary::ClientId(2));

    // Nothing waits for a client that is not there.
    IpSendProcess waiting_for_none(nullptr, std::make_shared<HandOverFifo>(), std::nullopt, false);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(waiting_for_none.write_raw("nobody", 1), tessary::SendOutcome::ClientGone);
    QVERIFY(timer.elapsed() < tessary::IpSendProcess::SOCKET_ATTEMPT_INTERVAL.count());

    // A write for whichever client there is takes the one queued; it meets that one's reset
    // and its bytes are lost.
    auto again = std::make_shared<HandOverFifo>();
    const auto third = loopback::RawPeer::connect_to(port);
    QVERIFY(third);
    SocketPtr third_accepted = listener->accept();
    again->put(third_accepted, 3);
    IpSendProcess any(nullptr, again, std::nullopt, false);
    any.set_attempt_interval(1ms);
    third->reset();
    QVERIFY_EXCEPTION_THROWN(third_accepted->recv(16), tessary::ConnectionResetError);
    third_accepted.reset();
    tessary::SendOutcome outcome = tessary::SendOutcome::Sent;
    for (int i = 0; i < 5 && outcome == tessary::SendOutcome::Sent; ++i) {
        outcome = any.write(QStringLiteral("gone"));
        QThread::msleep(20); // lets the peer's reset arrive before the next send
    }
    QCOMPARE(outcome, tessary::SendOutcome::Lost);
    QVERIFY(!any.has_socket());
}

// A connected UDP socket whose earlier datagram met no listener: the refusal is reported to
// the next send in place of sending. The write sends once more, and the datagram arrives
// once the peer listens.
void TestIpSendProcess::datagram_after_a_refusal_is_sent()
{
    const int port = loopback::free_port(Socket::Type::Udp);
    auto own = loopback::bound_udp();
    own->connect(loopback::HOST, port);
    IpSendProcess sender(own, nullptr, std::nullopt, false);
    QCOMPARE(sender.write(QStringLiteral("nobody")), tessary::SendOutcome::Sent);
    auto peer = Socket::create(Socket::Type::Udp);
    peer->bind(loopback::HOST, port);
    QCOMPARE(sender.write(QStringLiteral("late")), tessary::SendOutcome::Sent);
    peer->set_timeout(5.0);
    QCOMPARE(peer->recvfrom(1024).first, QByteArray("late"));
}

void TestIpSendProcess::datagram_to_held_address()
{
    auto peer = loopback::bound_udp();
    auto own = Socket::create(Socket::Type::Udp);
    IpSendProcess sender(own, nullptr, peer->local_name(), false);
    sender.write(QString::fromUtf8("\xc3\xa9"));
    sender.write(QString());
    peer->set_timeout(5.0);
    QCOMPARE(peer->recvfrom(1024).first, QByteArray("\xc3\xa9"));
    QCOMPARE(peer->recvfrom(1024).first, QByteArray());
}

QTEST_GUILESS_MAIN(TestIpSendProcess)
#include "tst_ipsendprocess.moc"
