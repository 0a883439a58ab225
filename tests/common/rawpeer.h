#pragma once

// TCP peers on plain descriptors, so that a test can end a connection either way: an orderly
// close (FIN) or a reset (RST), which the engine's socket layer never does itself.

#include <QByteArray>

#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

namespace loopback {

// One end of a TCP connection on 127.0.0.1.
class RawPeer {
public:
    // Connects to a listener on 127.0.0.1.
    static std::unique_ptr<RawPeer> connect_to(int port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback_address(port);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            if (fd >= 0)
                ::close(fd);
            return nullptr;
        }
        return std::unique_ptr<RawPeer>(new RawPeer(fd));
    }

    ~RawPeer() { close_orderly(); }
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;

    void send(const QByteArray &data)
    {
        qsizetype at = 0;
        while (at < data.size()) {
            const ssize_t sent =
                ::send(fd_, data.constData() + at, size_t(data.size() - at), MSG_NOSIGNAL);
            if (sent <= 0)
                throw std::runtime_error("peer send failed");
            at += sent;
        }
    }

    // Sends as much of data as the other end takes before it has taken nothing for stall_ms;
    // false when not all went (the other end holds back, or has gone).
    bool send_within(const QByteArray &data, int stall_ms)
    {
        qsizetype at = 0;
        while (at < data.size()) {
            pollfd ready{fd_, POLLOUT, 0};
            if (::poll(&ready, 1, stall_ms) != 1)
                return false;
            const ssize_t sent = ::send(fd_, data.constData() + at, size_t(data.size() - at),
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            at += sent > 0 ? sent : 0;
        }
        return true;
    }

    // Exactly n bytes, or what came before the peer closed or quiet_ms of quiet passed.
    QByteArray recv_exactly(int n, int quiet_ms = 5000)
    {
        QByteArray got;
        while (got.size() < n) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, quiet_ms) != 1)
                break;
            char buffer[4096];
            const ssize_t part =
                ::recv(fd_, buffer, qMin<size_t>(sizeof buffer, size_t(n - got.size())), 0);
            if (part <= 0)
                break;
            got.append(buffer, int(part));
        }
        return got;
    }

    // At most max bytes that are waiting, without waiting for them; empty when none are.
    QByteArray recv_now(int max)
    {
        QByteArray got(max, Qt::Uninitialized);
        const ssize_t part = ::recv(fd_, got.data(), size_t(max), MSG_DONTWAIT);
        got.resize(part > 0 ? int(part) : 0);
        return got;
    }

    // The port this end is bound to (its address is 127.0.0.1).
    int local_port() const
    {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length);
        return ntohs(address.sin_port);
    }

    void close_orderly()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    // Ends what this end sends (FIN); it still reads.
    void shutdown_sending()
    {
        if (fd_ >= 0)
            ::shutdown(fd_, SHUT_WR);
    }

    void reset()
    {
        if (fd_ < 0)
            return;
        linger abort{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close_orderly();
    }

    static sockaddr_in loopback_address(int port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    explicit RawPeer(int fd) : fd_(fd) { }

private:
    int fd_ = -1;
};

// A listener on a plain descriptor whose accepted connections are RawPeers.
class RawListener {
public:
    // On a port the platform picks, or on the port given: a device that comes back where it
    // was. Connections of its last life may still linger there, which every listener's
    // address reuse (passed on to what it accepts) lets the next one listen beside.
    // receive_buffer: when given, the receive buffer of each connection accepted (SO_RCVBUF,
    // set before listening, so that the window offered to the other end is that small too).
    explicit RawListener(int port = 0, int receive_buffer = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        if (fd_ >= 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address = RawPeer::loopback_address(port);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && receive_buffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(fd_, 1) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("loopback listener failed");
        port_ = ntohs(address.sin_port);
    }
    ~RawListener() { ::close(fd_); }
    RawListener(const RawListener &) = delete;
    RawListener &operator=(const RawListener &) = delete;

    int port() const { return port_; }

    // The next connection, waiting at most timeout_ms for it.
    std::unique_ptr<RawPeer> accept(int timeout_ms = 5000)
    {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, timeout_ms) != 1)
            return nullptr;
        const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return connection < 0 ? nullptr : std::make_unique<RawPeer>(connection);
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The next connection to the listener, looked for while wait (a wait of the caller's that
// goes on processing events, for a session or a window on this thread) runs: wait(done,
// timeout_ms).
template <typename Wait>
std::unique_ptr<RawPeer> accept_while(RawListener &listener, Wait wait, int timeout_ms = 10000)
{
    std::unique_ptr<RawPeer> peer;
    wait(
        [&] {
            if (!peer)
                peer = listener.accept(0);
            return peer != nullptr;
        },
        timeout_ms);
    return peer;
}

} // namespace loopback
