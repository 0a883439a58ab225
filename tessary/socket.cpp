/*
 * Wraps IPv4 TCP and UDP sockets and turns the platform's failures into exceptions. Several
 * threads may share one socket: close() marks it closed and shuts it down to wake blocked calls,
 * but the descriptor is released by the destructor, so its number cannot be reused under a call
 * still running. Calls interrupted by a signal check the closed mark before they try again. A
 * reset or time-out that one thread takes from a TCP connection is recorded, so that a reader does
 * not mistake the resulting end of stream for an orderly one. Connecting goes through a wait that
 * can be aborted when a ConnectControl is current, and through a plain blocking call otherwise.
 */
#include "tessary/socket.h"

#include "tessary/connectcontrol.h"
#include "tessary/error.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace tessary {

namespace {

// Zero means no failure is injected. connect() takes the value with an exchange, so it strikes one
// connect and is then spent.
std::atomic<int> g_fail_next_connect{0};
std::atomic<long long> g_stall_next_connect_ms{0};

// Test hooks: each runs once, when set; none is set outside the tests.
std::mutex g_hooks_mutex;
std::function<void()> g_before_connect_call;
std::function<void()> g_after_connect_returns;
std::function<void()> g_before_send_failure_recorded;
// Lets run_hook() return without touching the mutex while no hook has been set. It stays true
// after the first one.
std::atomic<bool> g_any_hook{false};

void run_hook(std::function<void()> &slot)
{
    if (!g_any_hook.load())
        return;
    // The hook is taken out under the lock and called after the lock is released, so a hook may
    // itself set another one without deadlocking.
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(g_hooks_mutex);
        hook = std::exchange(slot, nullptr);
    }
    if (hook)
        hook();
}

void set_hook(std::function<void()> &slot, std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(g_hooks_mutex);
    slot = std::move(hook);
    g_any_hook.store(true);
}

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
    // The address alone is used, so the datagram type serves TCP as well; naming one type keeps
    // the resolver from listing an address once per socket type. AF_INET is what makes the cast to
    // sockaddr_in below valid.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    // For this code the real reason is in errno, so it is read before another call can change it.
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
    // Checked before the cast to 16 bits, where 65536 would turn into port 0, and before the name
    // lookup, which may take long.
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
    // Without a complete IPv4 address the result is an empty peer. A read from a TCP stream ends
    // here, as Linux reports no sender address for it.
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
void before_next_connect_call(std::function<void()> hook)
{
    set_hook(g_before_connect_call, std::move(hook));
}
void after_next_connect_returns(std::function<void()> hook)
{
    set_hook(g_after_connect_returns, std::move(hook));
}
void before_next_send_failure_recorded(std::function<void()> hook)
{
    set_hook(g_before_send_failure_recorded, std::move(hook));
}
} // namespace testing

Socket::Socket(int descriptor, Type type) : fd_(descriptor), type_(type) { }

std::shared_ptr<Socket> Socket::create(Type type)
{
    const int kind = type == Type::Tcp ? SOCK_STREAM : SOCK_DGRAM;
    // Close-on-exec is set as the socket is made, so a program started by another thread at that
    // moment cannot inherit it.
    const int descriptor = ::socket(AF_INET, kind | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        raise_last_error();
    return std::shared_ptr<Socket>(new Socket(descriptor, type));
}

// The descriptor is released here, when the last shared owner lets go and no member call can be
// using it.
Socket::~Socket()
{
    close();
    ::close(fd_);
}

// Reports EBADF although the descriptor itself is still open: closed_ is what decides whether the
// socket may be used.
void Socket::check_open() const
{
    if (closed_.load())
        raise_socket_error(EBADF);
}

void Socket::raise_error()
{
    // errno is copied first, because later calls may overwrite it.
    const int error_number = errno;
    record_connection_error(error_number);
    raise_socket_error(error_number);
}

void Socket::record_connection_error(int error_number)
{
    if (type_ == Type::Tcp && (error_number == ECONNRESET || error_number == ETIMEDOUT)) {
        // The first failure stays: with ETIMEDOUT recorded, a later ECONNRESET changes nothing,
        // because the exchange succeeds only from zero.
        int none = 0;
        connection_error_.compare_exchange_strong(none, error_number);
    }
}

int Socket::recorded_connection_error()
{
    // A send that has taken the failure from the platform holds the lock until it has
    // recorded it.
    const std::lock_guard<std::mutex> recording(send_record_mutex_);
    return connection_error_.load();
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
    // No client came within the socket's time-out, which try_accept() reports as null; here it
    // becomes an error.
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
    // The address is resolved before the injected failure is taken, so a bad name or port raises
    // its own error and leaves the injected one for a later connect.
    const sockaddr_in address = make_address(host, port, "connect");
    if (const int injected = g_fail_next_connect.exchange(0))
        raise_socket_error(injected);
    if (const ConnectControl *control = ConnectScope::current()) {
        connect_under(address, *control);
        return;
    }
    connect_to(address);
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

// A connect given up by its control: expected, and ended quietly by whoever gave it up, so no
// trace is captured for it (a capture takes tens of milliseconds, which a Ctrl+C would wait).
namespace {

[[noreturn]] void raise_aborted()
{
    throw SocketError(ECONNABORTED, describe_errno(ECONNABORTED), Error::NoTrace{});
}

} // namespace

// Non-blocking, waiting in poll(2) on the socket and on the control's wake-up descriptor:
// an abort is seen wherever it lands, even before connect(2) is called, and the socket is
// never shut down under a connect that the platform would then let go ahead.
void Socket::connect_under(const sockaddr_in &address, const ConnectControl &control)
{
    if (control.aborted())
        raise_aborted();
    // The shorter of the control's bound and the socket's own time-out applies; a negative value
    // means the socket has none. Rounding up keeps 300000 ns at 1 ms instead of 0, which would
    // time out at once.
    std::chrono::milliseconds bound = control.bound();
    if (const long long own_ns = timeout_ns_.load(); own_ns >= 0)
        bound = std::min(
            bound, std::chrono::ceil<std::chrono::milliseconds>(std::chrono::nanoseconds(own_ns)));
    run_hook(g_before_connect_call);
    if (control.aborted())
        raise_aborted();

    // With O_NONBLOCK set, connect(2) returns at once with EINPROGRESS and the waiting moves to
    // wait_connected(), where an abort can end it.
    set_blocking(false);
    int failure = 0;
    bool aborted = false;
    if (::connect(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        failure = errno;
        // An interrupted connect goes on in the background just as one in progress does, so both
        // are waited for and neither counts as a failure.
        if (failure == EINPROGRESS || failure == EINTR) {
            failure = 0;
            // The exception is turned into a number here so that the steps after it still run,
            // above all the return to blocking mode that later sends and receives rely on.
            try {
                aborted = !wait_connected(control, bound);
            } catch (const SocketError &e) {
                failure = e.error_number();
            }
        }
    }
    set_blocking(true);
    run_hook(g_after_connect_returns);
    // The control is asked again because an abort may land after the connection was made. It wins
    // over success and failure alike.
    if (aborted || control.aborted()) {
        abandon_connect();
        raise_aborted();
    }
    if (failure == ETIMEDOUT)
        abandon_connect(); // the platform would otherwise go on dialling
    if (failure)
        raise_socket_error(failure);
}

// Returns true once connected and false when the control's wake-up fired; a time-out or a failed
// connect is raised.
bool Socket::wait_connected(const ConnectControl &control, std::chrono::milliseconds bound)
{
    // A fixed end point, so that signals and early returns of poll do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            raise_socket_error(ETIMEDOUT);
        // Rounded up: with 0.4 ms left, poll waits 1 ms. Rounding down would give 0 and spin until
        // the deadline.
        const int wait_ms =
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        pollfd ready[2] = {{fd_, POLLOUT, 0}, {control.wake_descriptor(), POLLIN, 0}};
        const int result = ::poll(ready, 2, wait_ms);
        if (result < 0 && errno != EINTR)
            raise_last_error();
        if (result <= 0)
            continue;
        // Looked at before the socket, so an abort wins when both are ready in the same poll.
        if (ready[1].revents != 0)
            return false;
        if (ready[0].revents == 0)
            continue;
        // A failed connect makes the socket ready too, so readiness alone proves nothing: SO_ERROR
        // tells how the connect ended.
        int error_number = 0;
        socklen_t length = sizeof error_number;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error_number, &length) != 0)
            raise_last_error();
        if (error_number != 0)
            raise_socket_error(error_number);
        return true;
    }
}

void Socket::abandon_connect()
{
    // With a zero linger the last close resets too, should anything undo the disconnect.
    const linger reset_on_close{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset_on_close, sizeof reset_on_close);
    // Connecting to AF_UNSPEC dissolves the association: an established connection is reset
    // (the peer sees ECONNRESET), one still being made is dropped before it completes.
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    ::connect(fd_, &unspecified, sizeof unspecified);
}

void Socket::set_blocking(bool blocking)
{
    // The other status flags are read and put back unchanged; F_SETFL replaces the whole set.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0)
        raise_last_error();
    const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    if (wanted != flags && ::fcntl(fd_, F_SETFL, wanted) != 0)
        raise_last_error();
}

int Socket::send(const QByteArray &data)
{
    return static_cast<int>(send(data.constData(), data.size()));
}

// Makes one successful send, which may take fewer bytes than given: the caller has to go on from
// the count returned. A send time-out that runs out is raised as EAGAIN.
qsizetype Socket::send(const char *data, qsizetype size)
{
    check_open();
    for (;;) {
        const qsizetype sent = send_call(data, size, 0);
        if (sent >= 0)
            return sent;
        if (sent != -EINTR)
            raise_socket_error(static_cast<int>(-sent));
        check_open();
    }
}

// Returns the bytes sent or the negated error number, so the result stays clear of errno, which
// the hook or the recording could change.
qsizetype Socket::send_call(const char *data, qsizetype size, int flags)
{
    // For TCP the lock covers the send and the recording together. The platform hands a reset to
    // one call only, so a reader that sees the stream end meanwhile must wait until the failure is
    // on record.
    std::unique_lock<std::mutex> recording(send_record_mutex_, std::defer_lock);
    if (type_ == Type::Tcp)
        recording.lock();
    // MSG_NOSIGNAL makes a send to a closed connection fail with EPIPE; otherwise SIGPIPE would by
    // default end the process.
    const ssize_t sent = ::send(fd_, data, static_cast<size_t>(size), flags | MSG_NOSIGNAL);
    if (sent >= 0)
        return sent;
    const int error_number = errno;
    if (error_number != EINTR && error_number != EAGAIN && error_number != EWOULDBLOCK
        && type_ == Type::Tcp) {
        run_hook(g_before_send_failure_recorded);
        record_connection_error(error_number);
    }
    return -error_number;
}

Socket::SendEnd Socket::send_all(const QByteArray &data, qsizetype &sent, const WakeEvent *cancel,
                                 std::chrono::nanoseconds stall_limit)
{
    return write_all(
        fd_, data.size(), sent, cancel, stall_limit,
        [&](qsizetype offset) {
            // MSG_DONTWAIT keeps a full send buffer from blocking inside send_call(), which would
            // hold the recording lock, and a reader waiting for it, all that time.
            return send_call(data.constData() + offset, data.size() - offset, MSG_DONTWAIT);
        },
        [](int error_number) { raise_socket_error(error_number); }, [this] { check_open(); },
        [this] { return unsent_bytes(); });
}

std::optional<qsizetype> Socket::unsent_bytes() const
{
    int queued = 0;
    // A stream's bytes not yet acknowledged: they leave the queue as the peer takes them.
    if (type_ != Type::Tcp || ::ioctl(fd_, SIOCOUTQ, &queued) != 0)
        return std::nullopt;
    return queued;
}

void Socket::send_all(const QByteArray &data)
{
    // This is -1 when no time-out is set and is passed on as it stands. A stall is raised as
    // EAGAIN, the same number a blocking send gives when its time-out runs out.
    const long long limit_ns = timeout_ns_.load();
    qsizetype sent = 0;
    if (send_all(data, sent, nullptr, std::chrono::nanoseconds(limit_ns)) == SendEnd::Stalled)
        raise_socket_error(EAGAIN);
}

void Socket::sendto(const QByteArray &data, const PeerAddress &to)
{
    check_open();
    // Resolved once, outside the loop, so that a signal does not cost a second name lookup.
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
    // An empty array is a result, not a lack of one: the end of a TCP stream, or an empty
    // datagram. Only an absent value, when the time-out ran out, becomes EAGAIN.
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
    // A negative limit counts as zero. The bytes need no clearing, since receive_into() cuts the
    // array to what was received.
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

std::optional<int> Socket::receive_now(QByteArray &buffer, int max_bytes, PeerAddress *from,
                                       quint32 *platform_dropped)
{
    check_open();
    const int before = buffer.size();
    // The buffer grows by the full limit first and is then cut back. Holding 100 bytes with a
    // limit of 4096 it grows to 4196; if 12 bytes come it ends at 112, and if none are waiting it
    // returns to 100.
    buffer.resize(before + qMax(max_bytes, 0));
    for (;;) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const ssize_t received =
            receive_call(buffer.data() + before, static_cast<size_t>(buffer.size() - before),
                         address, length, platform_dropped);
        if (received >= 0) {
            buffer.resize(before + static_cast<int>(received));
            // Zero bytes from TCP normally mean an orderly end, but also follow a reset that a
            // send has already taken, so the record decides. A read with a limit of zero returns
            // zero as well and says nothing about the stream.
            if (received == 0 && type_ == Type::Tcp && max_bytes > 0) {
                if (const int failed = recorded_connection_error())
                    raise_socket_error(failed);
            }
            if (from)
                *from = to_peer(address, length);
            return static_cast<int>(received);
        }
        const int error_number = errno;
        if (error_number == EINTR) {
            check_open();
            continue;
        }
        buffer.resize(before);
        if (error_number == EAGAIN || error_number == EWOULDBLOCK)
            return std::nullopt;
        // The refusal of an earlier datagram: an answer of the network, which the reader
        // handles at once (a face may end on it), so it is not slowed by a trace.
        if (error_number == ECONNREFUSED && type_ == Type::Udp)
            throw ConnectionRefusedError(error_number, describe_errno(error_number),
                                         Error::NoTrace{});
        // raise_error() reads errno, which the resize above may have changed.
        errno = error_number;
        raise_error();
    }
}

ssize_t Socket::receive_call(char *data, size_t size, sockaddr_in &address, socklen_t &length,
                             quint32 *platform_dropped)
{
    // The plain call is enough unless the drop count is wanted, as that comes as ancillary data,
    // which only recvmsg delivers.
    if (!platform_dropped)
        return ::recvfrom(fd_, data, size, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&address),
                          &length);
    iovec span{data, size};
    // Aligned as a cmsghdr because the CMSG macros read the array through that type.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(quint32))] = {};
    msghdr message{};
    message.msg_name = &address;
    message.msg_namelen = length;
    message.msg_iov = &span;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received = ::recvmsg(fd_, &message, MSG_DONTWAIT);
    if (received < 0)
        return received;
    length = message.msg_namelen;
#ifdef SO_RXQ_OVFL
    // If no such item came with the datagram, platform_dropped keeps the value the caller put
    // there.
    for (cmsghdr *item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item)) {
        if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SO_RXQ_OVFL)
            std::memcpy(platform_dropped, CMSG_DATA(item), sizeof *platform_dropped);
    }
#endif
    return received;
}

void Socket::count_platform_drops()
{
#ifdef SO_RXQ_OVFL
    // Where the platform cannot tell, nothing is counted: no failure.
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
#endif
}

WaitResult Socket::wait_readable(const WakeEvent *wake,
                                 std::optional<std::chrono::nanoseconds> timeout,
                                 const Socket *also) const
{
    // -1 stands for no second socket. The namespace is spelled out because the member of the same
    // name hides the free function.
    return tessary::wait_readable(fd_, wake, timeout, also ? also->fd_ : -1);
}

// Waits in the platform, up to the socket's receive time-out, and returns false when that runs
// out. The buffer's size on entry is the limit; on success it becomes the count received.
bool Socket::receive_into(QByteArray &buffer, PeerAddress *from)
{
    check_open();
    for (;;) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const ssize_t received = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                            reinterpret_cast<sockaddr *>(&address), &length);
        if (received == 0 && type_ == Type::Tcp && buffer.size() > 0) {
            if (const int failed = recorded_connection_error())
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
        // Written as a negation so that NaN, for which every comparison is false, is refused along
        // with zero and negative values.
        if (!(*seconds > 0) || !std::isfinite(*seconds))
            throw SocketError(EINVAL, "Timeout value out of range");
        double whole = 0;
        const double fraction = std::modf(*seconds, &whole);
        limit.tv_sec = static_cast<time_t>(whole);
        limit.tv_usec = static_cast<suseconds_t>(std::lround(fraction * 1e6));
        // Rounding can fill the second: 1.9999996 gives 1 s and 1000000 µs, which the platform
        // refuses, so it is carried to 2 s and 0 µs.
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
    // Holds the limit as rounded, so 2.5 s is stored as 2500000000 ns. It is set after both
    // options were accepted; connect_under() and send_all() take their limits from it.
    timeout_ns_.store(seconds ? static_cast<long long>(limit.tv_sec) * 1000000000LL
                              + static_cast<long long>(limit.tv_usec) * 1000LL
                              : -1);
}

void Socket::set_user_timeout(std::chrono::milliseconds limit)
{
    if (type_ != Type::Tcp)
        throw SocketError(EINVAL, "set_user_timeout(): TCP sockets only");
    // Zero is refused because the platform reads it as its own default, and the upper bound keeps
    // the cast to int exact.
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
        // If the option failed because the socket was closed, this raises; otherwise the platform
        // refused it and the address option below takes its place.
        check_open();
    }
#endif
    set_option(SOL_SOCKET, SO_REUSEADDR, 1);
}

void Socket::set_reuse_address() { set_option(SOL_SOCKET, SO_REUSEADDR, 1); }

void Socket::set_broadcast() { set_option(SOL_SOCKET, SO_BROADCAST, 1); }

// After a bind to port 0 this tells which port the platform chose.
PeerAddress Socket::local_name() const
{
    check_open();
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        raise_last_error();
    return to_peer(address, length);
}

PeerAddress Socket::peer_name() const
{
    check_open();
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        raise_last_error();
    return to_peer(address, length);
}

// Ends the sending direction alone: the peer reads the end of the stream, while data from it can
// still be received.
void Socket::shutdown_write()
{
    if (!is_closed())
        ::shutdown(fd_, SHUT_WR);
}

void Socket::close()
{
    // Shutting down wakes a thread blocked on the descriptor; releasing it waits for the
    // destructor. ENOTCONN (an unconnected socket) still wakes waiters on this platform.
    if (!closed_.exchange(true))
        ::shutdown(fd_, SHUT_RDWR);
}

} // namespace tessary
