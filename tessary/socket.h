#pragma once

#include "tessary/wakeevent.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <utility>

struct sockaddr_in;

namespace tessary {

class ConnectControl;

// Where a datagram goes or came from. Host "<broadcast>" is 255.255.255.255; the empty
// host, when binding, is every local address.
struct PeerAddress {
    std::string host;
    int port = 0;
};

inline bool operator==(const PeerAddress &a, const PeerAddress &b)
{
    return a.host == b.host && a.port == b.port;
}
inline bool operator!=(const PeerAddress &a, const PeerAddress &b) { return !(a == b); }

// A POSIX IPv4 socket. Failures are raised as SocketError and its kinds (tessary/error.h).
//
// Several threads may hold the same socket (one reads, one writes, one owns and closes it).
// close() only shuts the connection down, which wakes a thread blocked in recv, recvfrom or
// accept, and makes every later call fail at once; the descriptor is released by the
// destructor, when the last holder lets go, so no thread can be inside a call on a
// descriptor that has been released or reused.
class Socket final {
public:
    enum class Type { Tcp, Udp };

    static std::shared_ptr<Socket> create(Type type);
    ~Socket();
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    void bind(const std::string &host, int port);
    void listen(int backlog);
    // Honours the time-out: TimeoutError when no client arrived in time.
    std::shared_ptr<Socket> accept();
    // As accept(), but an expired time-out gives null instead of a failure (a loop that
    // waits in time-out slices pays nothing for each slice).
    std::shared_ptr<Socket> try_accept();
    // ECONNREFUSED raises ConnectionRefusedError, a time-out TimeoutError. Under a
    // ConnectControl (tessary/connectcontrol.h) the connect is bounded and can be aborted
    // (ECONNABORTED); an aborted connect leaves no connection at the peer.
    void connect(const std::string &host, int port);

    // One send call; returns how many bytes the platform took.
    int send(const QByteArray &data);
    // How a send of many bytes ended (see below).
    using SendEnd = WriteEnd;
    // Sends every byte, looping over partial sends and waiting for room in between, as long
    // as the peer keeps taking bytes (the socket's queue shrinks as the peer acknowledges
    // them, see write_all): it gives up only when none went out for stall_limit, or when
    // cancel (if given) is signalled (it stays signalled). sent counts the bytes the platform
    // took so far, also when a failure is raised part way.
    SendEnd send_all(const QByteArray &data, qsizetype &sent, const WakeEvent *cancel,
                     std::chrono::nanoseconds stall_limit);
    // The same, bounded by the socket's time-out without progress (none: no bound); a stall
    // raises TimeoutError, the bytes not yet taken by the platform are not sent.
    void send_all(const QByteArray &data);
    void sendto(const QByteArray &data, const PeerAddress &to);

    // Empty: orderly close by the peer (stream) or an empty datagram. A stream whose
    // connection another call on this socket already found reset or aborted raises that
    // failure instead of reading as an orderly close, also when that call (a send on another
    // thread) is still on its way to recording it.
    QByteArray recv(int max_bytes);
    std::pair<QByteArray, PeerAddress> recvfrom(int max_bytes);
    // As recv() and recvfrom(), but an expired time-out (and only that) gives nullopt
    // instead of a failure; every other failure is raised, ETIMEDOUT included.
    std::optional<QByteArray> try_recv(int max_bytes);
    std::optional<std::pair<QByteArray, PeerAddress>> try_recvfrom(int max_bytes);
    // One receive that never waits, whatever the time-out: appends at most max_bytes to
    // buffer and returns how many came (0: orderly close of a stream, or an empty datagram);
    // nullopt when nothing is waiting. Failures as recv().
    // platform_dropped: when given, set to the platform's running count of datagrams it
    // dropped on this socket for want of room, as told with this datagram (see
    // count_platform_drops); left alone when it does not tell.
    std::optional<int> receive_now(QByteArray &buffer, int max_bytes, PeerAddress *from = nullptr,
                                   quint32 *platform_dropped = nullptr);
    // Asks the platform to tell, with each datagram received, how many it has dropped on this
    // socket so far (SO_RXQ_OVFL). Where it cannot, nothing is told; never a failure.
    void count_platform_drops();

    // Waits until the socket is readable, wake (if given) is signalled, or timeout passes
    // (nullopt: no limit). Not affected by the socket's own time-out.
    // also: a second socket to wait on (a listening one beside its client), or null.
    WaitResult wait_readable(const WakeEvent *wake, std::optional<std::chrono::nanoseconds> timeout,
                             const Socket *also = nullptr) const;

    // Bounds every later receive, accept, send and connect; nullopt blocks without limit.
    // Must be positive.
    void set_timeout(std::optional<double> seconds);
    // TCP_USER_TIMEOUT: how long sent data may stay unacknowledged (a peer that is gone, or
    // that never reads) before the platform aborts the connection with ETIMEDOUT. TCP only.
    void set_user_timeout(std::chrono::milliseconds limit);
    // SO_REUSEPORT, or SO_REUSEADDR where the platform lacks or refuses it.
    void set_reuse_port();
    // SO_REUSEADDR: a listening port can be bound again while connections that it served
    // are still winding down (TIME_WAIT). It never lets two sockets listen on one port.
    void set_reuse_address();
    void set_broadcast();

    PeerAddress local_name() const;
    // The connected peer's address; raises when there is none.
    PeerAddress peer_name() const;

    // Idempotent; safe to call while another thread is blocked on the socket.
    void close();
    // A stream's end of data: the peer reads to its end and may still send. Nothing for a
    // socket that is closed or not connected.
    void shutdown_write();
    bool is_closed() const { return closed_.load(); }
    Type type() const { return type_; }

private:
    Socket(int descriptor, Type type);
    // Raises the "bad file descriptor" failure once close() has been called.
    void check_open() const;
    // Raises the failure of errno; a stream's reset or abort is remembered first.
    [[noreturn]] void raise_error();
    void record_connection_error(int error_number);
    qsizetype send(const char *data, qsizetype size);
    // One send(2): the count sent, or minus the error number. A stream's failure is
    // recorded before the call returns.
    qsizetype send_call(const char *data, qsizetype size, int flags);
    // One recvfrom(2), or a recvmsg(2) that also reads the platform's drop count.
    ssize_t receive_call(char *data, size_t size, sockaddr_in &address, socklen_t &length,
                         quint32 *platform_dropped);
    // One receive; false when the time-out expired.
    bool receive_into(QByteArray &buffer, PeerAddress *from);
    void set_option(int level, int name, int value);
    void connect_to(const sockaddr_in &address);
    void connect_under(const sockaddr_in &address, const ConnectControl &control);
    // Waits for a non-blocking connect in progress; false when the control was aborted.
    bool wait_connected(const ConnectControl &control, std::chrono::milliseconds bound);
    // Drops the connection made or being made, with a reset if it had reached the peer.
    void abandon_connect();
    void set_blocking(bool blocking);
    // A stream's bytes sent but not yet taken by the peer; nothing for a datagram socket or
    // where the platform does not tell.
    std::optional<qsizetype> unsent_bytes() const;
    // The failure a stream met on another thread, if one is recorded (see recv()); 0 if none.
    int recorded_connection_error();

    const int fd_;
    const Type type_;
    std::atomic<bool> closed_{false};
    // ECONNRESET or ETIMEDOUT once a call on this stream has met it (the platform reports it
    // to one call only, which may be a send on another thread); 0 before.
    std::atomic<int> connection_error_{0};
    // Streams: held by a send from its call until its failure is recorded, and taken by a
    // read that returned nothing before it looks for that failure. The platform hands a
    // reset to one call only; without this a read could see the end of the stream between
    // a send taking the reset and recording it, and take it for an orderly close.
    std::mutex send_record_mutex_;
    // The time-out last set, in nanoseconds; negative: none.
    std::atomic<long long> timeout_ns_{-1};
};

using SocketPtr = std::shared_ptr<Socket>;

namespace testing {
// The next connect() in this process fails with error_number without dialling (once).
void fail_next_connect(int error_number);
// The next connect() in this process first sleeps for duration, as a name lookup that gets
// no answer would; like such a lookup, it cannot be woken (once).
void stall_next_connect(std::chrono::milliseconds duration);
// Hooks into the next connect() under a ConnectControl (once each): just before it calls
// connect(2), and just after the connect has completed, failed or timed out, before it
// looks at the control's abort. They run on the connecting thread.
void before_next_connect_call(std::function<void()> hook);
void after_next_connect_returns(std::function<void()> hook);
// Runs once, on the sending thread, when a send on a stream has met a failure and before
// the socket records it: widens the moment in which only that send knows of the failure.
void before_next_send_failure_recorded(std::function<void()> hook);
} // namespace testing

} // namespace tessary
