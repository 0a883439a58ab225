#pragma once

// Connect/exchange/end cycles of CreateConnections against loopback peers, in the four modes,
// with the process's descriptors, threads and memory counted around them. Shared by the soak
// program (bench/soak.cpp) and its short version in the suite (tests/engine/tst_soak.cpp).
//
// One cycle in one mode: open the connection (console mode off), the peer sends numbered
// chunks, read() must return exactly those bytes in order, write() sends other numbered chunks,
// the peer must receive exactly those; then end_connection(), which must raise nothing, and a
// TCP peer must see the connection closed.

#include "loopback.h"

#include "tessary/error.h"
#include "tessary/tessary.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QThread>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace soak {

using tessary::CreateConnections;
using tessary::Socket;
using tessary::SocketPtr;

// Chunks per direction and cycle, and their sizes. TCP chunks add up to more than one read()
// (1024 bytes); a UDP chunk is one datagram, which a receive worker never takes more than
// 1024 bytes of.
inline constexpr int CHUNKS = 3;
inline constexpr int TCP_CHUNK_BYTES = 1000;
inline constexpr int UDP_CHUNK_BYTES = 500;
// Bound on every wait of one cycle.
inline constexpr int STEP_TIMEOUT_MS = 5000;

// A broken promise of the engine: lost, garbled or extra bytes, a peer not served in time.
class Fault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Usage {
    int descriptors = 0;
    int threads = 0;
    long rss_kib = 0;
};

inline int entries_of(const char *directory)
{
    return QDir(QString::fromLatin1(directory))
        .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
        .size();
}

// Resident memory of this process, from /proc/self/status.
inline long rss_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).simplified().split(' ').value(0).toLong();
    }
    return -1;
}

inline Usage usage()
{
    // The directory listing itself holds one descriptor while it is read; it is counted the
    // same way every time.
    return {entries_of("/proc/self/fd"), entries_of("/proc/self/task"), rss_kib()};
}

using loopback::free_port;
using loopback::listening;

inline QString endpoint(int port) { return QStringLiteral("127.0.0.1:%1").arg(port); }

// Printable, so it is valid text for write(); the header makes every chunk unique, so a
// stale, lost, doubled or reordered chunk never compares equal.
inline QByteArray chunk(const QString &mode, int cycle, char direction, int index, int size)
{
    QByteArray bytes = QStringLiteral("<%1 cycle %2 %3 chunk %4>")
                           .arg(mode)
                           .arg(cycle, 6, 10, QLatin1Char('0'))
                           .arg(QLatin1Char(direction))
                           .arg(index)
                           .toLatin1();
    const int seed = cycle * 7919 + index * 104729 + direction;
    while (bytes.size() < size)
        bytes.append(char(33 + (seed + bytes.size() * 31) % 94));
    return bytes;
}

// Where two byte strings first differ, for the fault's text.
inline QString difference(const QByteArray &want, const QByteArray &got)
{
    int at = 0;
    while (at < want.size() && at < got.size() && want[at] == got[at])
        ++at;
    return QStringLiteral("expected %1 bytes, got %2, first difference at byte %3")
        .arg(want.size())
        .arg(got.size())
        .arg(at);
}

inline void expect_equal(const QByteArray &want, const QByteArray &got, const char *what)
{
    if (want != got)
        throw Fault(std::string(what) + ": " + difference(want, got).toStdString());
}

// What the connection's read() hands out, until n bytes have come.
inline QByteArray read_from(CreateConnections &conn, int n)
{
    QByteArray got;
    QDeadlineTimer deadline(STEP_TIMEOUT_MS);
    while (got.size() < n && !deadline.hasExpired()) {
        const QByteArray part = conn.read();
        if (part.isEmpty())
            QThread::msleep(1);
        got += part;
    }
    return got;
}

// What a stream peer receives, until n bytes have come or the connection ended.
inline QByteArray recv_stream(const SocketPtr &peer, int n)
{
    peer->set_timeout(STEP_TIMEOUT_MS / 1000.0);
    QByteArray got;
    while (got.size() < n) {
        const QByteArray part = peer->recv(n - got.size());
        if (part.isEmpty())
            break;
        got += part;
    }
    return got;
}

// The numbered chunks of one direction of one cycle.
struct Chunks {
    QList<QByteArray> parts;
    QByteArray all() const
    {
        QByteArray joined;
        for (const QByteArray &part : parts)
            joined += part;
        return joined;
    }
};

inline Chunks chunks(const QString &mode, int cycle, char direction, int size)
{
    Chunks result;
    for (int i = 0; i < CHUNKS; ++i)
        result.parts.append(chunk(mode, cycle, direction, i, size));
    return result;
}

struct Totals {
    int cycles = 0;
    qint64 bytes_to_peer = 0;   // through write()
    qint64 bytes_from_peer = 0; // through read()
    qint64 milliseconds = 0;
};

// One connection: the peer's chunks in through read(), ours out through write(), the end.
// Throws Fault or the engine's failure.
class Cycle {
public:
    Cycle(QString mode, int cycle, std::optional<double> timeout)
        : mode_(std::move(mode)),
          cycle_(cycle),
          timeout_(timeout)
    {
    }

    void run(Totals &totals)
    {
        QElapsedTimer clock;
        clock.start();
        const bool udp = mode_.startsWith(QLatin1Char('u'));
        const int size = udp ? UDP_CHUNK_BYTES : TCP_CHUNK_BYTES;
        const Chunks in = chunks(mode_, cycle_, 'i', size);
        const Chunks out = chunks(mode_, cycle_, 'o', size);
        if (mode_ == QLatin1String(tessary::TCPC))
            tcp_client(in, out);
        else if (mode_ == QLatin1String(tessary::TCPS))
            tcp_server(in, out);
        else if (mode_ == QLatin1String(tessary::UDPC))
            udp_client(in, out);
        else
            udp_server(in, out);
        ++totals.cycles;
        totals.bytes_from_peer += in.all().size();
        totals.bytes_to_peer += out.all().size();
        totals.milliseconds += clock.elapsed();
    }

private:
    std::unique_ptr<CreateConnections> open(const std::optional<QString> &remote,
                                            const std::optional<QString> &local)
    {
        return std::make_unique<CreateConnections>(mode_, remote, local, /*interactive=*/false,
                                                   /*udp_broadcast=*/false, /*is_bytes=*/false,
                                                   timeout_);
    }

    // A server on a port that was free a moment ago; a port taken in between by someone
    // else is tried again with another.
    std::unique_ptr<CreateConnections> open_server(Socket::Type type, int *port)
    {
        for (int attempt = 0;; ++attempt) {
            *port = free_port(type);
            try {
                return open(std::nullopt, endpoint(*port));
            } catch (const tessary::SocketError &e) {
                if (attempt == 4 || e.error_number() != EADDRINUSE)
                    throw;
            }
        }
    }

    void check_read(CreateConnections &conn, const Chunks &in)
    {
        const QByteArray want = in.all();
        expect_equal(want, read_from(conn, want.size()), "read() after the peer sent");
        // Nothing more than what was sent.
        expect_equal(QByteArray(), conn.read(), "read() once all had come");
    }

    static void write_all(CreateConnections &conn, const Chunks &out)
    {
        for (const QByteArray &part : out.parts)
            conn.write(QString::fromLatin1(part));
    }

    static void end(std::unique_ptr<CreateConnections> conn)
    {
        conn->end_connection();
        conn.reset();
        // Signals the worker emitted after the end go with the connection's receiver.
        QCoreApplication::processEvents();
    }

    static void expect_closed(const SocketPtr &peer)
    {
        peer->set_timeout(STEP_TIMEOUT_MS / 1000.0);
        expect_equal(QByteArray(), peer->recv(16), "peer after the end (orderly close)");
    }

    void tcp_client(const Chunks &in, const Chunks &out)
    {
        auto listener = loopback::bound_tcp();
        listener->listen(1);
        listener->set_timeout(STEP_TIMEOUT_MS / 1000.0);
        auto conn = open(endpoint(listener->local_name().port), std::nullopt);
        const SocketPtr peer = listener->accept();
        listener->close();
        exchange_stream(std::move(conn), peer, in, out);
    }

    void tcp_server(const Chunks &in, const Chunks &out)
    {
        int port = 0;
        auto conn = open_server(Socket::Type::Tcp, &port);
        if (!loopback::wait_until([port] { return listening(port); }, STEP_TIMEOUT_MS))
            throw Fault("the TCP server never listened");
        auto peer = Socket::create(Socket::Type::Tcp);
        peer->connect(loopback::HOST, port);
        exchange_stream(std::move(conn), peer, in, out);
    }

    void exchange_stream(std::unique_ptr<CreateConnections> conn, const SocketPtr &peer,
                         const Chunks &in, const Chunks &out)
    {
        for (const QByteArray &part : in.parts)
            peer->send_all(part);
        check_read(*conn, in);
        write_all(*conn, out);
        expect_equal(out.all(), recv_stream(peer, out.all().size()), "peer after write()");
        end(std::move(conn));
        expect_closed(peer);
    }

    void udp_client(const Chunks &in, const Chunks &out)
    {
        auto peer = loopback::bound_udp();
        auto conn = open(endpoint(peer->local_name().port), std::nullopt);
        write_all(*conn, out);
        const tessary::PeerAddress from = receive_datagrams(peer, out);
        for (const QByteArray &part : in.parts)
            peer->sendto(part, from);
        check_read(*conn, in);
        end(std::move(conn));
    }

    void udp_server(const Chunks &in, const Chunks &out)
    {
        int port = 0;
        auto conn = open_server(Socket::Type::Udp, &port);
        auto peer = loopback::bound_udp();
        for (const QByteArray &part : in.parts)
            peer->sendto(part, {loopback::HOST, port});
        check_read(*conn, in);
        write_all(*conn, out); // the first waits for the hand-over of the first sender
        const tessary::PeerAddress from = receive_datagrams(peer, out);
        if (from.port != port)
            throw Fault("the UDP server answered from another port");
        end(std::move(conn));
    }

    // One datagram per chunk, in order; returns the sender of the last.
    static tessary::PeerAddress receive_datagrams(const SocketPtr &peer, const Chunks &out)
    {
        peer->set_timeout(STEP_TIMEOUT_MS / 1000.0);
        tessary::PeerAddress from;
        for (const QByteArray &part : out.parts) {
            auto [data, sender] = peer->recvfrom(2048);
            expect_equal(part, data, "datagram after write()");
            from = sender;
        }
        return from;
    }

    const QString mode_;
    const int cycle_;
    const std::optional<double> timeout_;
};

struct Report {
    std::map<QString, Totals> per_mode;
    Usage before;
    Usage quarter; // after a quarter of the cycles
    Usage after;
    QStringList faults;
    qint64 milliseconds = 0;
};

inline const QStringList &all_modes()
{
    static const QStringList modes{QLatin1String(tessary::TCPC), QLatin1String(tessary::TCPS),
                                   QLatin1String(tessary::UDPC), QLatin1String(tessary::UDPS)};
    return modes;
}

// Runs `cycles` cycles, each through every mode in turn. Stops at the first fault.
// progress, if given, is called after every cycle with the cycle's number.
inline Report run(int cycles, std::optional<double> timeout, const QStringList &modes = all_modes(),
                  const std::function<void(int)> &progress = {})
{
    Report report;
    QElapsedTimer clock;
    clock.start();
    report.before = usage();
    report.quarter = report.before;
    for (int cycle = 1; cycle <= cycles && report.faults.isEmpty(); ++cycle) {
        for (const QString &mode : modes) {
            try {
                Cycle(mode, cycle, timeout).run(report.per_mode[mode]);
            } catch (const std::exception &e) {
                report.faults.append(QStringLiteral("%1 cycle %2: %3")
                                         .arg(mode)
                                         .arg(cycle)
                                         .arg(QString::fromUtf8(e.what())));
                break;
            }
        }
        if (cycle == qMax(1, cycles / 4))
            report.quarter = usage();
        if (progress)
            progress(cycle);
    }
    // A worker's thread leaves the task list a moment after its last wait() returned.
    loopback::wait_until(
        [&] {
            report.after = usage();
            return report.after.descriptors == report.before.descriptors
                && report.after.threads == report.before.threads;
        },
        3000);
    report.milliseconds = clock.elapsed();
    return report;
}

} // namespace soak
