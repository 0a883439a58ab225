#pragma once

// Sockets on 127.0.0.1 with ports chosen by the platform, for tests that need a real peer.

#include "tessary/device.h"
#include "tessary/error.h"
#include "tessary/socket.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QThread>

#include <cstdio>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace loopback {

inline constexpr const char *HOST = "127.0.0.1";

// A TCP socket bound to 127.0.0.1 and a free port, not yet listening.
inline tessary::SocketPtr bound_tcp()
{
    auto sock = tessary::Socket::create(tessary::Socket::Type::Tcp);
    sock->bind(HOST, 0);
    return sock;
}

inline tessary::SocketPtr bound_udp()
{
    auto sock = tessary::Socket::create(tessary::Socket::Type::Udp);
    sock->bind(HOST, 0);
    return sock;
}

inline tessary::SocketPtr connected_tcp(const tessary::SocketPtr &server)
{
    auto client = tessary::Socket::create(tessary::Socket::Type::Tcp);
    client->connect(HOST, server->local_name().port);
    return client;
}

// A connected pair: first the client end, then the accepted server end.
inline std::pair<tessary::SocketPtr, tessary::SocketPtr> tcp_pair()
{
    auto server = bound_tcp();
    server->listen(1);
    auto client = connected_tcp(server);
    return {client, server->accept()};
}

// Two UDP sockets on 127.0.0.1, each connected to the other: first the peer's, then ours.
inline std::pair<tessary::SocketPtr, tessary::SocketPtr> udp_pair()
{
    auto peer = bound_udp();
    auto mine = bound_udp();
    mine->connect(HOST, peer->local_name().port);
    peer->connect(HOST, mine->local_name().port);
    return {peer, mine};
}

// Whether the kernel's socket table (/proc/net/tcp or /proc/net/udp) holds a socket of this
// machine bound to the port, in the given state ("0A" is a TCP listener) or in any.
inline bool socket_table_has(const QString &table_path, int port, const QByteArray &state = {})
{
    QFile table(table_path);
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local =
        QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper().toLatin1();
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1].endsWith(local)
            && (state.isEmpty() || fields[3] == state))
            return true;
    }
    return false;
}

// Whether a socket of this machine listens on the TCP port (a server's worker starts
// listening on its own thread, a moment after the constructor has returned).
inline bool listening(int port)
{
    return socket_table_has(QStringLiteral("/proc/net/tcp"), port, "0A");
}

// A port of 127.0.0.1 that the platform picked and that was free a moment ago.
inline int free_port(tessary::Socket::Type type)
{
    auto probe = tessary::Socket::create(type);
    probe->bind(HOST, 0);
    return probe->local_name().port;
}

// Reads exactly n bytes from a test-side socket, or what came before the peer ended the
// connection (closed or reset it) or `seconds` passed without a byte.
inline QByteArray recv_exactly(const tessary::SocketPtr &sock, int n, double seconds = 5.0)
{
    sock->set_timeout(seconds);
    QByteArray got;
    while (got.size() < n) {
        QByteArray part;
        try {
            part = sock->recv(n - got.size());
        } catch (const tessary::TimeoutError &) {
            break;
        } catch (const tessary::ConnectionResetError &) {
            break; // a connect given up just as it completed is reset, not closed
        }
        if (part.isEmpty())
            break;
        got += part;
    }
    return got;
}

// True when nothing arrives on sock within the given time.
inline bool stays_silent(const tessary::SocketPtr &sock, double seconds)
{
    sock->set_timeout(seconds);
    try {
        sock->recvfrom(64);
        return false;
    } catch (const tessary::TimeoutError &) {
        return true;
    }
}

// Polls until done() holds or the deadline passes; returns done()'s last result.
template <typename Condition>
bool wait_until(Condition done, int timeout_ms = 5000)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QThread::msleep(2);
    }
    return true;
}

// Gathers what a device's read() returns until n bytes came, within wait_until's deadline.
inline QByteArray read_exactly(tessary::Device &device, int n)
{
    QByteArray got;
    wait_until([&] {
        got += device.read();
        return got.size() >= n;
    });
    return got;
}

// Context switches of every thread of this process so far: a thread that sleeps until
// something happens adds none, one that wakes on a clock adds one per wake-up.
// Only threads whose name starts with name_prefix count, when it is given (Qt names a
// QThread after its class, as "tessary::IpClie...").
inline long long context_switches(const QByteArray &name_prefix = {})
{
    long long total = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task) + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue; // the thread has just ended
        if (!name_prefix.isEmpty()) {
            QFile name(tasks.filePath(task) + QStringLiteral("/comm"));
            if (!name.open(QIODevice::ReadOnly) || !name.readAll().startsWith(name_prefix))
                continue;
        }
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:")
                || line.startsWith("nonvoluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return total;
}

// Threads of this process whose name starts with name_prefix.
inline int threads_named(const QByteArray &name_prefix)
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task) + QStringLiteral("/comm"));
        if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith(name_prefix))
            ++count;
    }
    return count;
}

// Captures what is written to standard output (descriptor 1) while it lives.
class StdoutCapture {
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        std::snprintf(path_, sizeof path_, "/tmp/tandrel-stdout-XXXXXX");
        file_ = ::mkstemp(path_);
        if (file_ < 0)
            throw std::runtime_error("mkstemp failed");
        saved_ = ::dup(1);
        ::dup2(file_, 1);
    }
    ~StdoutCapture()
    {
        restore();
        ::close(file_);
        ::unlink(path_);
    }
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // Everything written so far.
    std::string text() const
    {
        std::fflush(stdout);
        std::string result;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t got = ::pread(file_, buffer, sizeof buffer, at);
            if (got <= 0)
                return result;
            result.append(buffer, static_cast<size_t>(got));
            at += got;
        }
    }

    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
        saved_ = -1;
    }

private:
    char path_[64];
    int file_ = -1;
    int saved_ = -1;
};

// A listener on 127.0.0.1 whose accept queue is full: a further connect gets no answer at
// all, as from a device that is switched off.
struct SilentListener {
    tessary::SocketPtr listener = bound_tcp();
    std::vector<tessary::SocketPtr> queued;

    SilentListener()
    {
        listener->listen(0);
        for (int i = 0; i < 4; ++i) { // bounded: the queue holds one or two
            auto client = tessary::Socket::create(tessary::Socket::Type::Tcp);
            client->set_timeout(0.3);
            try {
                client->connect(HOST, port());
                queued.push_back(client);
            } catch (const tessary::TimeoutError &) {
                return; // full
            }
        }
        throw std::runtime_error("the accept queue never filled");
    }
    int port() const { return listener->local_name().port; }
};

} // namespace loopback
