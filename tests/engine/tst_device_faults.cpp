// Devices that misbehave, played against the engine on loopback: a connection the kernel
// aborts, an early write to a peer that never reads, a UDP device that comes up late, a slow
// stream that never pauses, a fast one that is never drained, a device in a reboot loop, and
// idle workers that must not build failures for their read time-outs.

#include "loopback.h"
#include "rawpeer.h"

#include "tessary/atscopeend.h"
#include "tessary/error.h"
#include "tessary/ipreceiveprocess.h"
#include "tessary/tessary.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using tessary::CreateConnections;
using tessary::IpClientReceiveProcess;
using tessary::IpReceiveProcess;
using tessary::SendOutcome;
using tessary::Socket;
using tessary::SocketPtr;

namespace {

using loopback::read_exactly;
using loopback::recv_exactly;

QString endpoint(int port) { return QStringLiteral("127.0.0.1:%1").arg(port); }

int open_descriptors()
{
    return QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size();
}

int count_of(const std::string &text, const char *needle)
{
    return QString::fromStdString(text).count(QLatin1String(needle));
}

// Bytes that show where they belong: byte i of the stream is a function of i.
QByteArray pattern(qint64 from, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((from + i) * 7 % 251);
    return bytes;
}

std::atomic<int> g_captures{0};
std::string counting_capture()
{
    ++g_captures;
    return "trace";
}

// Sends the stream pattern, as much as each send takes, until total bytes went, the peer is
// gone or 20 s passed.
class StreamSender {
public:
    StreamSender(SocketPtr sock, qint64 total) : sock_(std::move(sock)), total_(total)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~StreamSender()
    {
        stop_ = true;
        thread_.join();
    }
    StreamSender(const StreamSender &) = delete;
    StreamSender &operator=(const StreamSender &) = delete;
    qint64 sent() const { return sent_.load(); }

private:
    void run()
    {
        sock_->set_timeout(0.05);
        QDeadlineTimer deadline(20000);
        while (!stop_ && sent_ < total_ && !deadline.hasExpired()) {
            const int size = static_cast<int>(qMin<qint64>(64 * 1024, total_ - sent_));
            try {
                sent_ += sock_->send(pattern(sent_, size));
            } catch (const tessary::TimeoutError &) {
                // held back by flow control: try again
            } catch (const tessary::SocketError &) {
                return;
            }
        }
    }

    SocketPtr sock_;
    const qint64 total_;
    std::atomic<qint64> sent_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

class TestDeviceFaults : public QObject {
    Q_OBJECT

private slots:
    void init() { QCoreApplication::processEvents(); }
    void kernel_abort_is_a_failure();
    void early_write_is_bounded_data();
    void early_write_is_bounded();
    void draining_device_is_not_stalled_data();
    void draining_device_is_not_stalled();
    void late_udp_device_is_heard();
    void slow_stream_without_pauses_is_shown_while_it_streams();
    void undrained_stream_is_flow_controlled();
    void held_back_stream_resumes_on_a_take();
    void undrained_datagrams_are_dropped_and_counted();
    void platform_drops_are_counted();
    void reboot_loop_leaves_nothing_behind();
    void idle_time_outs_build_no_failures_data();
    void idle_time_outs_build_no_failures();
    void accept_failure_after_stop_is_not_reported();
    void idle_connections_do_not_wake_data();
    void idle_connections_do_not_wake();
    void reset_taken_by_a_send_reaches_the_reader_data();
    void reset_taken_by_a_send_reaches_the_reader();
};

// A peer that never reads, and a user time-out of 0.3 s: the platform aborts the connection
// with ETIMEDOUT. That is a failed read (line 00, stored, raised by the end), not a quiet close,
// and a write afterwards reports its bytes lost.
void TestDeviceFaults::kernel_abort_is_a_failure()
{
    loopback::RawListener listener;
    CreateConnections conn(tessary::TCPC, endpoint(listener.port()), std::nullopt, false, false,
                           true);
    auto peer = listener.accept(); // never reads
    QVERIFY(peer);
    conn.sock()->set_user_timeout(300ms);

    loopback::StdoutCapture capture;
    // Fill both sides' buffers; then only the platform's window probes remain.
    conn.sender()->set_stall_limit(100ms);
    QElapsedTimer filling;
    filling.start();
    bool full = false;
    for (int i = 0; i < 2000 && !full && filling.elapsed() < 10000; ++i)
        full = conn.write(QByteArray(64 * 1024, 'x')) == SendOutcome::Stalled;
    QVERIFY(full);
    QTRY_VERIFY_WITH_TIMEOUT(conn.has_error(), 15000);
    QCOMPARE(conn.write(QByteArray("after")), SendOutcome::Lost);
    capture.restore();
    QVERIFY2(capture.text().find("[tessary][00] Error: [Errno 110] ") != std::string::npos,
             capture.text().c_str());

    int error_number = 0;
    try {
        conn.end_connection();
    } catch (const tessary::TimeoutError &e) {
        error_number = e.error_number();
    }
    QCOMPARE(error_number, ETIMEDOUT);
}

void TestDeviceFaults::early_write_is_bounded_data()
{
    QTest::addColumn<bool>("peer_reads");
    QTest::newRow("peer never reads") << false;
    QTest::newRow("peer reads slowly") << true;
}

// A large write made right after the connection is built: to a peer that reads slowly it goes
// on until every byte is there; to a peer that never reads it gives up once nothing has gone
// for the stall limit, instead of holding the caller, and says how much went. What went out is
// an intact prefix.
void TestDeviceFaults::early_write_is_bounded()
{
    QFETCH(bool, peer_reads);
    auto listener = loopback::bound_tcp();
    listener->listen(1);
    // More than the platform's buffers hold where the peer never reads.
    const QByteArray message = pattern(0, (peer_reads ? 2 : 32) * 1024 * 1024);

    std::atomic<bool> written{false};
    QByteArray received;
    std::thread peer([&] {
        SocketPtr accepted = listener->accept();
        accepted->set_timeout(0.05);
        QDeadlineTimer deadline(10000);
        while (!written && received.size() < message.size() && !deadline.hasExpired()) {
            QThread::msleep(peer_reads ? 10 : 5);
            if (!peer_reads)
                continue;
            if (auto part = accepted->try_recv(32 * 1024))
                received += *part;
        }
        while (peer_reads && received.size() < message.size() && !deadline.hasExpired()) {
            if (auto part = accepted->try_recv(256 * 1024))
                received += *part;
        }
        accepted->close();
    });

    CreateConnections conn(tessary::TCPC, endpoint(listener->local_name().port), std::nullopt,
                           false, false, true);
    conn.sender()->set_stall_limit(std::chrono::milliseconds(300));
    QElapsedTimer timer;
    timer.start();
    const tessary::SendOutcome outcome = conn.write(message);
    const qint64 held = timer.elapsed();
    const qint64 went = conn.last_sent_count();
    written = true;
    peer.join();
    if (peer_reads) {
        QCOMPARE(outcome, tessary::SendOutcome::Sent);
        QCOMPARE(received, message);
    } else {
        QCOMPARE(outcome, tessary::SendOutcome::Stalled);
        QVERIFY2(held < 2000,
                 qPrintable(QStringLiteral("the write held its caller %1 ms").arg(held)));
        QVERIFY(went > 0 && went < message.size());
    }
    QVERIFY(received == message.left(received.size()));
    conn.end_connection();
}

void TestDeviceFaults::draining_device_is_not_stalled_data()
{
    QTest::addColumn<int>("drains_ms"); // how long its queue shrinks; -1: it never tells
    QTest::newRow("device takes nothing") << 0;
    QTest::newRow("device takes bytes for 800 ms") << 800;
    QTest::newRow("device that does not tell") << -1;
}

// A device whose descriptor never says there is room (a serial port's driver, say, that
// wakes a writer only once its buffer is nearly empty) but whose output queue shrinks is
// taking bytes: the write waits on while the queue moves, and gives up only once it has stood
// still for the stall limit.
void TestDeviceFaults::draining_device_is_not_stalled()
{
    QFETCH(int, drains_ms);
    constexpr auto LIMIT = 300ms;
    int ends[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    const tessary::AtScopeEnd closed([&ends] {
        ::close(ends[0]);
        ::close(ends[1]);
    });
    const QByteArray full(64 * 1024, 'f');
    while (::send(ends[0], full.constData(), size_t(full.size()), MSG_NOSIGNAL) > 0) {
    }
    QElapsedTimer clock;
    clock.start();
    qsizetype queued = 1000 * 1000;
    const auto unsent = [&]() -> std::optional<qsizetype> {
        if (drains_ms < 0)
            return std::nullopt;
        if (clock.elapsed() < drains_ms)
            queued -= 10;
        return queued;
    };
    const QByteArray data(1024, 'd');
    qsizetype sent = -1;
    const tessary::WriteEnd end = tessary::write_all(
        ends[0], data.size(), sent, nullptr, LIMIT,
        [&](qsizetype offset) -> qsizetype {
            const ssize_t taken = ::send(ends[0], data.constData() + offset,
                                         size_t(data.size() - offset), MSG_NOSIGNAL);
            return taken >= 0 ? qsizetype(taken) : -qsizetype(errno);
        },
        [](int error_number) { tessary::raise_socket_error(error_number); }, [] {}, unsent);
    const qint64 held = clock.elapsed();
    QCOMPARE(end, tessary::WriteEnd::Stalled);
    QCOMPARE(sent, qsizetype(0));
    const qint64 limit_ms = std::chrono::milliseconds(LIMIT).count();
    const qint64 least = std::max(drains_ms, 0) + limit_ms;
    QVERIFY2(
        held >= least * 9 / 10,
        qPrintable(QStringLiteral("given up after %1 ms, not before %2").arg(held).arg(least)));
    QVERIFY2(held < least + 2000, qPrintable(QStringLiteral("held %1 ms").arg(held)));
}

// A UDP client sends before the device listens (ICMP port unreachable): the refusal is told
// as an event, not a failure, the socket stays usable, and the device's answers once it is up
// are received.
void TestDeviceFaults::late_udp_device_is_heard()
{
    const int port = loopback::free_port(Socket::Type::Udp);
    CreateConnections conn(tessary::UDPC, endpoint(port), std::nullopt, false);
    QList<tessary::ConnectionEvent::Kind> events;
    conn.set_event_handler(
        [&events](const tessary::ConnectionEvent &event) { events << event.kind; });
    QCOMPARE(conn.write(QStringLiteral("anyone?")), SendOutcome::Sent);
    QTRY_COMPARE(events,
                 QList<tessary::ConnectionEvent::Kind>{tessary::ConnectionEvent::Kind::Refused});

    auto device = Socket::create(Socket::Type::Udp);
    device->bind(loopback::HOST, port);
    device->connect(loopback::HOST, conn.sock()->local_name().port);
    device->send_all("up now");
    QCOMPARE(read_exactly(conn, 6), QByteArray("up now"));
    QCOMPARE(events.size(), 1);
    QVERIFY(!conn.has_error());
    conn.set_event_handler(nullptr);
    conn.end_connection();
}

// 16 bytes every 0.1 s never leave 0.2 s of silence: the age bound shows them while the
// device is still streaming, all of them and in order.
void TestDeviceFaults::slow_stream_without_pauses_is_shown_while_it_streams()
{
    loopback::RawListener listener;
    CreateConnections conn(tessary::TCPC, endpoint(listener.port()), std::nullopt, false);
    auto peer = listener.accept();
    QVERIFY(peer);
    constexpr int PIECES = 30;
    std::atomic<int> sent{0};
    std::thread device([&] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < PIECES; ++i) {
            std::this_thread::sleep_until(start + i * 100ms);
            peer->send(pattern(i * 16, 16));
            ++sent;
        }
    });
    QByteArray got;
    loopback::wait_until([&] { return !(got += conn.read()).isEmpty(); }, 5000);
    const int sent_when_shown = sent;
    got += read_exactly(conn, PIECES * 16 - got.size());
    device.join();
    QVERIFY2(sent_when_shown > 0 && sent_when_shown < PIECES - 5,
             qPrintable(QStringLiteral("first bytes shown after %1 of %2 pieces")
                            .arg(sent_when_shown)
                            .arg(PIECES)));
    QVERIFY(got == pattern(0, PIECES * 16));
    conn.end_connection();
}

// Nobody drains the received bytes of a peer that never pauses: the queue stops at its bound
// (plus at most one burst), the peer is held back by flow control, and once drained every
// byte arrives in order.
void TestDeviceFaults::undrained_stream_is_flow_controlled()
{
    auto [peer, mine] = loopback::tcp_pair();
    auto worker = std::make_shared<IpClientReceiveProcess>(mine, nullptr, false);
    constexpr qint64 LIMIT = 1024 * 1024;
    constexpr qint64 TOTAL = 24 * 1024 * 1024;
    constexpr qint64 MOST =
        LIMIT + IpReceiveProcess::BURST_MAX_BYTES + tessary::SOCKET_MAX_READ_NUM;
    worker->rd_queue_limit = LIMIT;
    worker->start();
    StreamSender sender(peer, TOTAL);

    QTRY_VERIFY(worker->rd_queue->size() >= LIMIT);
    // The platform's buffers take what the worker leaves; then the peer is held back: what
    // it has sent stands still (for 300 ms here), while the queue stays within its bound.
    QElapsedTimer watching;
    watching.start();
    QElapsedTimer standing;
    standing.start();
    qint64 largest = 0;
    qint64 sent_before = -1;
    while (watching.elapsed() < 15000 && standing.elapsed() < 300) {
        largest = qMax(largest, worker->rd_queue->size());
        if (sender.sent() != sent_before) {
            sent_before = sender.sent();
            standing.restart();
        }
        QTest::qWait(20);
    }
    QVERIFY2(standing.elapsed() >= 300, "the peer was never held back");
    QVERIFY2(largest <= MOST, qPrintable(QString::number(largest)));
    QVERIFY(sender.sent() < TOTAL);

    QByteArray got;
    qint64 checked = 0;
    bool in_order = true;
    QVERIFY(loopback::wait_until(
        [&] {
            got += worker->read(64 * 1024);
            if (got.size() >= 1024 * 1024 || checked + got.size() == TOTAL) {
                in_order = in_order && got == pattern(checked, got.size());
                checked += got.size();
                got.clear();
            }
            return checked == TOTAL || !in_order;
        },
        30000));
    QVERIFY(in_order);
    worker->close();
}

// While the queue is over its bound the worker leaves the stream alone and sleeps: no clock
// wakes it. A take that brings the queue down to three quarters of the bound wakes it, and
// the stream flows again at once.
void TestDeviceFaults::held_back_stream_resumes_on_a_take()
{
    auto [peer, mine] = loopback::tcp_pair();
    auto worker = std::make_shared<IpClientReceiveProcess>(mine, nullptr, false);
    constexpr qint64 LIMIT = 256 * 1024;
    worker->rd_queue_limit = LIMIT;
    worker->start();
    StreamSender sender(peer, 64 * 1024 * 1024);
    QTRY_VERIFY(worker->rd_queue->size() >= LIMIT);
    QTest::qWait(300); // the last burst of what was read is handed over

    const qint64 held = worker->rd_queue->size();
    QCOMPARE(loopback::threads_named("tessary::"), 1);
    const long long before = loopback::context_switches("tessary::");
    QThread::msleep(1000);
    const long long woken = loopback::context_switches("tessary::") - before;
    QVERIFY2(woken < 5, qPrintable(QStringLiteral("%1 context switches").arg(woken)));
    QCOMPARE(worker->rd_queue->size(), held);

    // Just above the resume level: still held back.
    QVERIFY(!worker->read(int(held - LIMIT / 4 * 3 - 1)).isEmpty());
    QTest::qWait(200);
    QCOMPARE(worker->rd_queue->size(), LIMIT / 4 * 3 + 1);
    QVERIFY(!worker->read(1).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(worker->rd_queue->size() > LIMIT / 4 * 3, 1000);
    worker->close();
}

// Datagrams that arrive while the queue is full are dropped, and counted: the next datagram
// kept tells how many were lost before it; the queue stays bounded, and later datagrams are
// kept once it has drained.
void TestDeviceFaults::undrained_datagrams_are_dropped_and_counted()
{
    auto [device, mine] = loopback::udp_pair();
    auto worker = std::make_shared<IpClientReceiveProcess>(mine, nullptr, false);
    constexpr qint64 LIMIT = 16 * 1024;
    worker->rd_queue_limit = LIMIT;
    worker->start();

    constexpr int DATAGRAMS = 100;
    for (int i = 0; i < DATAGRAMS; ++i) {
        device->send_all(QByteArray(1000, 'd'));
        QThread::msleep(1); // paced, so the platform itself drops nothing
    }
    // Until the worker has read them all: the queue is full, the rest dropped.
    QVERIFY(loopback::wait_until([&] { return worker->rd_queue->size() >= LIMIT; }));
    QVERIFY(loopback::wait_until(
        [&] { return !mine->wait_readable(nullptr, std::chrono::nanoseconds(0)).readable; }));
    const qint64 kept = worker->rd_queue->size();
    QVERIFY2(kept <= LIMIT + IpReceiveProcess::BURST_MAX_BYTES + 1000,
             qPrintable(QString::number(kept)));

    while (!worker->read().isEmpty()) {
    }
    device->send_all("after");
    std::vector<tessary::ReceivedPiece> after;
    QVERIFY(loopback::wait_until(
        [&] { return !(after = worker->rd_queue->take_pieces(100)).empty(); }));
    QCOMPARE(after.front().bytes, QByteArray("after"));
    QVERIFY(after.front().dropped_before > 0);
    QCOMPARE(after.front().dropped_before * 1000 + kept, qint64(DATAGRAMS) * 1000);
    worker->close();
}

// A flood that the socket's room cannot hold: the platform drops datagrams before anyone can
// read them. Where it tells (SO_RXQ_OVFL) the pieces count them: what was read and what was
// lost add up to what was sent.
void TestDeviceFaults::platform_drops_are_counted()
{
    auto [device, mine] = loopback::udp_pair();
    // Built, so the socket counts, but not reading yet: the socket's room fills.
    auto worker = std::make_shared<IpClientReceiveProcess>(mine, nullptr, false);
    constexpr int FLOOD = 5000;
    for (int i = 0; i < FLOOD; ++i)
        device->send_all(QByteArray(200, 'f'));
    worker->start();
    qint64 read = 0;
    qint64 lost = 0;
    bool last_seen = false;
    const auto take = [&] {
        for (const tessary::ReceivedPiece &piece : worker->rd_queue->take_pieces(1 << 20)) {
            ++read;
            lost += piece.dropped_before;
            last_seen = last_seen || piece.bytes == "last";
        }
    };
    QVERIFY(loopback::wait_until([&] {
        take();
        return read > 0 && worker->held_since_ms() == std::nullopt && worker->rd_queue->empty();
    }));
    QVERIFY2(read < FLOOD, "the flood was meant to overflow the socket");
    // The count comes with the next datagram the platform queues.
    device->send_all("last");
    QVERIFY(loopback::wait_until([&] {
        take();
        return last_seen;
    }));
    QVERIFY(lost > 0);
    QCOMPARE(read + lost, qint64(FLOOD + 1));
    worker->close();
}

// A TCP server whose device connects and resets 20 times before a live client comes: the dead
// connections are closed (no descriptors pile up), the next write reaches the live client,
// and a write that meets a reset moves on to the client queued after it.
void TestDeviceFaults::reboot_loop_leaves_nothing_behind()
{
    const int port = loopback::free_port(Socket::Type::Tcp);
    CreateConnections conn(tessary::TCPS, std::nullopt, endpoint(port), false);
    QTRY_VERIFY(loopback::listening(port));
    loopback::StdoutCapture capture;
    const int before = open_descriptors();
    for (int i = 1; i <= 20; ++i) {
        const auto device = loopback::RawPeer::connect_to(port);
        QVERIFY(device);
        device->reset();
        QVERIFY2(
            loopback::wait_until([&] { return count_of(capture.text(), "[tessary][00]") == i; }),
            capture.text().c_str());
    }
    QTRY_VERIFY2(open_descriptors() <= before,
                 qPrintable(QString::number(open_descriptors() - before)));

    auto live = loopback::RawPeer::connect_to(port);
    QVERIFY(live);
    QCOMPARE(conn.write(QStringLiteral("hello")), SendOutcome::Sent);
    QCOMPARE(live->recv_exactly(5), QByteArray("hello"));

    // The live client reboots too; the next one is served (its byte is read) before the
    // write that meets the dead connection and moves on to it.
    live->reset();
    QVERIFY(loopback::wait_until([&] { return count_of(capture.text(), "[tessary][00]") == 21; }));
    auto next = loopback::RawPeer::connect_to(port);
    QVERIFY(next);
    next->send("x");
    QCOMPARE(read_exactly(conn, 1), QByteArray("x"));
    QCOMPARE(conn.write(QStringLiteral("again")), SendOutcome::Sent);
    QCOMPARE(next->recv_exactly(5), QByteArray("again"));
    capture.restore();
    QVERIFY_EXCEPTION_THROWN(conn.end_connection(), tessary::ConnectionResetError);
}

void TestDeviceFaults::idle_time_outs_build_no_failures_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("TCP client") << QString::fromLatin1(tessary::TCPC);
    QTest::newRow("TCP server waiting") << QString::fromLatin1(tessary::TCPS);
    QTest::newRow("UDP client") << QString::fromLatin1(tessary::UDPC);
    QTest::newRow("UDP server waiting") << QString::fromLatin1(tessary::UDPS);
}

// An idle worker meets about 20 read or accept time-outs a second; none of them may build a
// failure (each would capture a stack trace once the application installs its report).
void TestDeviceFaults::idle_time_outs_build_no_failures()
{
    QFETCH(QString, mode);
    loopback::RawListener listener;
    const bool server =
        mode == QLatin1String(tessary::TCPS) || mode == QLatin1String(tessary::UDPS);
    const int port = server
        ? loopback::free_port(mode == QLatin1String(tessary::TCPS) ? Socket::Type::Tcp
                                                                   : Socket::Type::Udp)
        : listener.port();
    CreateConnections conn(mode, server ? std::nullopt : std::optional(endpoint(port)),
                           server ? std::optional(endpoint(port)) : std::nullopt, false);
    std::unique_ptr<loopback::RawPeer> peer;
    if (mode == QLatin1String(tessary::TCPC))
        peer = listener.accept();
    QTest::qWait(100); // the worker is in its loop
    tessary::set_trace_capture(&counting_capture);
    g_captures = 0;
    QTest::qWait(500); // about ten time-outs
    tessary::set_trace_capture(nullptr);
    QCOMPARE(g_captures.load(), 0);
    QCOMPARE(conn.read(), QByteArray());
    conn.end_connection();
}

// The owner closes the listening socket right after the stop: the accept that wakes with a
// failure is the stop, not a failure.
void TestDeviceFaults::accept_failure_after_stop_is_not_reported()
{
    auto listener = loopback::bound_tcp();
    const int port = listener->local_name().port;
    auto worker = std::make_shared<tessary::TcpServerReceiveProcess>(listener, nullptr, false, 1.0);
    QStringList finished;
    int failures = 0;
    QObject context;
    worker->connect_on_finished(&context, [&](const QString &text) { finished << text; });
    worker->connect_on_failed(&context, [&](std::exception_ptr) { ++failures; });
    loopback::StdoutCapture capture;
    worker->start();
    QTRY_VERIFY(loopback::listening(port));
    worker->must_stop = true;
    listener->close(); // wakes the accept long before its 1 s time-out
    QTRY_VERIFY(worker->isFinished());
    QTRY_COMPARE(finished, (QStringList{"[tessary][21] must_stop", "[tessary][22] must_stop"}));
    capture.restore();
    QCOMPARE(failures, 0);
    QCOMPARE(capture.text(), std::string());
}

void TestDeviceFaults::idle_connections_do_not_wake_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("peer"); // servers: a client came; clients: the peer then closes
    QTest::newRow("TCP client") << QString::fromLatin1(tessary::TCPC) << false;
    QTest::newRow("TCP client, peer closed") << QString::fromLatin1(tessary::TCPC) << true;
    QTest::newRow("TCP server waiting") << QString::fromLatin1(tessary::TCPS) << false;
    QTest::newRow("TCP server serving") << QString::fromLatin1(tessary::TCPS) << true;
    QTest::newRow("UDP client") << QString::fromLatin1(tessary::UDPC) << false;
    QTest::newRow("UDP server waiting") << QString::fromLatin1(tessary::UDPS) << false;
    QTest::newRow("UDP server serving") << QString::fromLatin1(tessary::UDPS) << true;
}

// An open connection with nothing to do sleeps until something happens: over a second its
// threads wake a handful of times at most (a clock-driven worker would wake 20 times).
void TestDeviceFaults::idle_connections_do_not_wake()
{
    QFETCH(QString, mode);
    QFETCH(bool, peer);
    const bool server =
        mode == QLatin1String(tessary::TCPS) || mode == QLatin1String(tessary::UDPS);
    const bool tcp = mode == QLatin1String(tessary::TCPS) || mode == QLatin1String(tessary::TCPC);
    const Socket::Type type = tcp ? Socket::Type::Tcp : Socket::Type::Udp;
    loopback::RawListener listener;
    auto udp_peer = loopback::bound_udp();
    const int port = server ? loopback::free_port(type)
        : tcp               ? listener.port()
                            : udp_peer->local_name().port;
    CreateConnections conn(mode, server ? std::nullopt : std::optional(endpoint(port)),
                           server ? std::optional(endpoint(port)) : std::nullopt, false);
    std::unique_ptr<loopback::RawPeer> tcp_peer;
    if (mode == QLatin1String(tessary::TCPC))
        tcp_peer = listener.accept();
    if (peer && mode == QLatin1String(tessary::TCPS))
        tcp_peer = loopback::RawPeer::connect_to(port);
    if (peer && !tcp)
        udp_peer->sendto("hello", {loopback::HOST, port});
    if (peer && mode == QLatin1String(tessary::TCPC))
        tcp_peer->close_orderly();
    if (peer && server)
        QCOMPARE(read_exactly(conn, tcp ? 0 : 5), QByteArray(tcp ? "" : "hello"));
    QTest::qWait(300); // whatever came has been handled

    // The engine's threads (Qt names them after their classes); the sanitizers' own threads
    // wake on their clocks.
    QCOMPARE(loopback::threads_named("tessary::"), 1);
    const long long before = loopback::context_switches("tessary::");
    QThread::msleep(1000);
    const long long woken = loopback::context_switches("tessary::") - before;
    QVERIFY2(woken < 5, qPrintable(QStringLiteral("%1 context switches").arg(woken)));
    loopback::StdoutCapture quiet;
    conn.end_connection();
}

void TestDeviceFaults::reset_taken_by_a_send_reaches_the_reader_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("TCP client") << false;
    QTest::newRow("TCP server") << true;
}

// The platform reports a reset to one call only. Here a send takes it while the reader is
// held back by a full queue, and the reader reads the end of the stream before the send has
// recorded the failure: it still reports the reset (line 00, stored, raised at the end)
// instead of taking it for an orderly close, and a server goes on to serve the next client.
void TestDeviceFaults::reset_taken_by_a_send_reaches_the_reader()
{
    QFETCH(bool, server);
    const int port = loopback::free_port(Socket::Type::Tcp);
    loopback::RawListener listener;
    CreateConnections conn(server ? tessary::TCPS : tessary::TCPC,
                           server ? std::nullopt : std::optional(endpoint(listener.port())),
                           server ? std::optional(endpoint(port)) : std::nullopt, false);
    std::unique_ptr<loopback::RawPeer> device =
        server ? loopback::RawPeer::connect_to(port) : listener.accept();
    QVERIFY(device);
    if (server) // the send side takes the accepted client
        QCOMPARE(conn.write(QStringLiteral("hello")), SendOutcome::Sent);
    const std::shared_ptr<IpReceiveProcess> worker = conn.receiver();
    worker->rd_queue_limit = 1; // one burst fills the queue: the reader stops reading
    loopback::StdoutCapture capture;
    device->send("x");
    QTRY_COMPARE(worker->rd_queue->size(), qint64(1));
    device->reset();

    std::atomic<bool> held{false};
    tessary::testing::before_next_send_failure_recorded([&] {
        held = true;
        // Only the send knows of the reset now. The reader reads on as soon as the queue
        // has room, and meets the end of the stream; this moment is widened for it.
        QByteArray taken;
        loopback::wait_until([&] { return !(taken += conn.read()).isEmpty(); });
        QThread::msleep(300);
    });
    QCOMPARE(conn.write(QStringLiteral("y")), SendOutcome::Lost);
    QVERIFY(held);
    QTRY_VERIFY(conn.has_error());
    QVERIFY2(count_of(capture.text(), "[tessary][00] Error: [Errno 104] ") == 1,
             capture.text().c_str());
    if (server) {
        auto next = loopback::RawPeer::connect_to(port);
        QVERIFY(next);
        next->send("z");
        QCOMPARE(read_exactly(conn, 1), QByteArray("z"));
    }
    capture.restore();
    QVERIFY_EXCEPTION_THROWN(conn.end_connection(), tessary::ConnectionResetError);
}

QTEST_GUILESS_MAIN(TestDeviceFaults)
#include "tst_device_faults.moc"
