#include "tessary/socket.h"

#include "tessary/connectcontrol.h"
#include "tessary/error.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tessary {

namespace {

std::atomic<int> g_fail_next_connect{0};
std::atomic<long long> g_stall_next_connect_ms{0};

[[noreturn]] void raise_last_error() { raise_socket_error(errno); }

// "<broadcast>" and "" have fixed meanings; everything else is a dotted IPv4 address or a
// host name for the resolver.
in_addr resolve(const std::string &host)
{
    in_addr address{};
    if (host.empty()) {
        address.s_addr = htonl(INADDR_ANY);
        return address;
    }
    if (host == "<broadcast>") {
        address.s_addr = htonl(INADDR_BROADCAST);
        return address;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (code == EAI_SYSTEM)
        raise_last_error();
    if (code != 0)
        throw NameResolutionError(code,
                                  "[Errno " + std::to_string(code) + "] " + ::gai_strerror(code));
    address = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return address;
}

sockaddr_in make_address(const std::string &host, int port, const char *operation)
{
    if (port < 0 || port > 65535)
        throw SocketError(EINVAL, std::string(operation) + "(): port must be 0-65535.");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = resolve(host);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

PeerAddress to_peer(const sockaddr_in &address, socklen_t length)
{
    if (length < static_cast<socklen_t>(sizeof address) || address.sin_family != AF_INET)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return {text, ntohs(address.sin_port)};
}

} // namespace

namespace testing {
void fail_next_connect(int error_number) { g_fail_next_connect.store(error_number); }
void stall_next_connect(std::chrono::milliseconds duration)
{
    g_stall_next_connect_ms.store(duration.count());
}
} // namespace testing

Socket::Socket(int descriptor, Type type) : fd_(descriptor), type_(type) { }

std::shared_ptr<Socket> Socket::create(Type type)
{
    const int kind = type == Type::Tcp ? SOCK_STREAM : SOCK_DGRAM;
    const int descriptor = ::socket(AF_INET, kind | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        raise_last_error();
    return std::shared_ptr<Socket>(new Socket(descriptor, type));
}

Socket::~Socket()
{
    close();
    ::close(fd_);
}

void Socket::check_open() const
{
    if (closed_.load())
        raise_socket_error(EBADF);
}

void Socket::raise_error()
{
    const int error_number = errno;
    if (type_ == Type::Tcp && (error_number == ECONNRESET || error_number == ETIMEDOUT)) {
        int none = 0;
        connection_error_.compare_exchange_strong(none, error_number);
    }
    raise_socket_error(error_number);
}

void Socket::bind(const std::string &host, int port)
{
    check_open();
    const sockaddr_in address = make_address(host, port, "bind");
    if (::bind(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        raise_last_error();
}

void Socket::listen(int backlog)
{
    check_open();
    if (::listen(fd_, backlog) != 0)
        raise_last_error();
}

std::shared_ptr<Socket> Socket::accept()
{
    if (std::shared_ptr<Socket> client = try_accept())
        return client;
    raise_socket_error(EAGAIN);
}

std::shared_ptr<Socket> Socket::try_accept()
{
    check_open();
    for (;;) {
        const int descriptor = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor >= 0)
            return std::shared_ptr<Socket>(new Socket(descriptor, Type::Tcp));
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return nullptr;
        if (errno != EINTR)
            raise_last_error();
        check_open();
    }
}

void Socket::connect(const std::string &host, int port)
{
    check_open();
    if (const long long stall = g_stall_next_connect_ms.exchange(0))
        std::this_thread::sleep_for(std::chrono::milliseconds(stall));
    const sockaddr_in address = make_address(host, port, "connect");
    if (const int injected = g_fail_next_connect.exchange(0))
        raise_socket_error(injected);
    ConnectControl *control = ConnectScope::current();
    if (!control) {
        connect_to(address);
        return;
    }
    if (!control->begin(this))
        raise_socket_error(ECONNABORTED);
    struct Withdraw {
        ConnectControl *control;
        ~Withdraw() { control->end(); }
    } withdraw{control};
    try {
        connect_within(address, control->bound());
    } catch (const SocketError &) {
        if (control->aborted())
            raise_socket_error(ECONNABORTED);
        throw;
    }
}

void Socket::connect_to(const sockaddr_in &address)
{
    if (::connect(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
        return;
    // A connect bounded by the send time-out gives up with EINPROGRESS.
    if (errno == EINPROGRESS)
        raise_socket_error(ETIMEDOUT);
    raise_last_error();
}

void Socket::connect_within(const sockaddr_in &address, std::chrono::milliseconds bound)
{
    timeval own{};
    socklen_t length = sizeof own;
    if (::getsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &own, &length) != 0)
        raise_last_error();
    const auto own_ms = std::chrono::milliseconds(own.tv_sec * 1000 + own.tv_usec / 1000);
    const bool unbounded = own.tv_sec == 0 && own.tv_usec == 0;
    if (!unbounded && own_ms <= bound) {
        connect_to(address);
        return;
    }
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(bound.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((bound.count() % 1000) * 1000);
    if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
        raise_last_error();
    // The socket's own send time-out comes back whatever the connect gave.
    struct Restore {
        int fd;
        timeval own;
        ~Restore() { ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &own, sizeof own); }
    } restore{fd_, own};
    connect_to(address);
}

int Socket::send(const QByteArray &data)
{
    return static_cast<int>(send(data.constData(), data.size()));
}

qsizetype Socket::send(const char *data, qsizetype size)
{
    check_open();
    for (;;) {
        const ssize_t sent = ::send(fd_, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (sent >= 0)
            return sent;
        if (errno != EINTR)
            raise_error();
        check_open();
    }
}

void Socket::send_all(const QByteArray &data)
{
    check_open();
    const long long limit_ns = timeout_ns_.load();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::nanoseconds(qMax(limit_ns, 0LL));
    const char *next = data.constData();
    qsizetype left = data.size();
    for (;;) { // at least one call: an empty datagram is still a datagram
        const ssize_t sent =
            ::send(fd_, next, static_cast<size_t>(left), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            next += sent;
            left -= sent;
            if (left <= 0)
                return;
            continue;
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            raise_error();
        if (errno != EINTR)
            wait_writable(deadline, limit_ns >= 0);
        check_open();
    }
}

void Socket::wait_writable(std::chrono::steady_clock::time_point deadline, bool bounded) const
{
    for (;;) {
        int wait_ms = -1;
        if (bounded) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                raise_socket_error(EAGAIN);
            // Rounded up, so the wait never ends before the deadline.
            wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        }
        pollfd ready{fd_, POLLOUT, 0};
        const int result = ::poll(&ready, 1, wait_ms);
        if (result > 0)
            return; // writable, or an error that the next send reports
        if (result < 0 && errno != EINTR)
            raise_last_error();
        check_open();
    }
}

void Socket::sendto(const QByteArray &data, const PeerAddress &to)
{
    check_open();
    const sockaddr_in address = make_address(to.host, to.port, "sendto");
    for (;;) {
        const ssize_t sent = ::sendto(fd_, data.constData(), data.size(), MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr *>(&address), sizeof address);
        if (sent >= 0)
            return;
        if (errno != EINTR)
            raise_error();
        check_open();
    }
}

QByteArray Socket::recv(int max_bytes)
{
    if (std::optional<QByteArray> received = try_recv(max_bytes))
        return *received;
    raise_socket_error(EAGAIN);
}

std::pair<QByteArray, PeerAddress> Socket::recvfrom(int max_bytes)
{
    if (auto received = try_recvfrom(max_bytes))
        return *received;
    raise_socket_error(EAGAIN);
}

std::optional<QByteArray> Socket::try_recv(int max_bytes)
{
    QByteArray buffer(qMax(max_bytes, 0), Qt::Uninitialized);
    if (!receive_into(buffer, nullptr))
        return std::nullopt;
    return buffer;
}

std::optional<std::pair<QByteArray, PeerAddress>> Socket::try_recvfrom(int max_bytes)
{
    QByteArray buffer(qMax(max_bytes, 0), Qt::Uninitialized);
    PeerAddress from;
    if (!receive_into(buffer, &from))
        return std::nullopt;
    return std::make_pair(buffer, from);
}

bool Socket::receive_into(QByteArray &buffer, PeerAddress *from)
{
    check_open();
    for (;;) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const ssize_t received = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                            reinterpret_cast<sockaddr *>(&address), &length);
        if (received == 0 && type_ == Type::Tcp && buffer.size() > 0) {
            if (const int failed = connection_error_.load())
                raise_socket_error(failed);
        }
        if (received >= 0) {
            buffer.resize(static_cast<int>(received));
            if (from)
                *from = to_peer(address, length);
            return true;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return false;
        if (errno != EINTR)
            raise_error();
        check_open();
    }
}

void Socket::set_timeout(std::optional<double> seconds)
{
    check_open();
    timeval limit{};
    if (seconds) {
        if (!(*seconds > 0) || !std::isfinite(*seconds))
            throw SocketError(EINVAL, "Timeout value out of range");
        double whole = 0;
        const double fraction = std::modf(*seconds, &whole);
        limit.tv_sec = static_cast<time_t>(whole);
        limit.tv_usec = static_cast<suseconds_t>(std::lround(fraction * 1e6));
        if (limit.tv_usec >= 1000000) {
            ++limit.tv_sec;
            limit.tv_usec -= 1000000;
        }
        if (limit.tv_sec == 0 && limit.tv_usec == 0)
            limit.tv_usec = 1; // a zero timeval would mean "no limit"
    }
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0
        || ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
        raise_last_error();
    timeout_ns_.store(seconds ? static_cast<long long>(limit.tv_sec) * 1000000000LL
                              + static_cast<long long>(limit.tv_usec) * 1000LL
                              : -1);
}

void Socket::set_user_timeout(std::chrono::milliseconds limit)
{
    if (type_ != Type::Tcp)
        throw SocketError(EINVAL, "set_user_timeout(): TCP sockets only");
    if (limit.count() <= 0 || limit.count() > INT_MAX)
        throw SocketError(EINVAL, "set_user_timeout(): out of range");
    set_option(IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(limit.count()));
}

void Socket::set_option(int level, int name, int value)
{
    check_open();
    if (::setsockopt(fd_, level, name, &value, sizeof value) != 0)
        raise_last_error();
}

void Socket::set_reuse_port()
{
#ifdef SO_REUSEPORT
    try {
        set_option(SOL_SOCKET, SO_REUSEPORT, 1);
        return;
    } catch (const SocketError &) {
        check_open();
    }
#endif
    set_option(SOL_SOCKET, SO_REUSEADDR, 1);
}

void Socket::set_reuse_address() { set_option(SOL_SOCKET, SO_REUSEADDR, 1); }

void Socket::set_broadcast() { set_option(SOL_SOCKET, SO_BROADCAST, 1); }

PeerAddress Socket::local_name() const
{
    check_open();
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        raise_last_error();
    return to_peer(address, length);
}

void Socket::close()
{
    // Shutting down wakes a thread blocked on the descriptor; releasing it waits for the
    // destructor. ENOTCONN (an unconnected socket) still wakes waiters on this platform.
    if (!closed_.exchange(true))
        ::shutdown(fd_, SHUT_RDWR);
}

} // namespace tessary
