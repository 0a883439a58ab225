#pragma once

#include "tessary/bytefifo.h"
#include "tessary/constants.h"
#include "tessary/handoverfifo.h"
#include "tessary/socket.h"

#include <QMetaObject>
#include <QMetaType>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

Q_DECLARE_METATYPE(std::exception_ptr)

namespace tessary {

// What became of a connection, told as it happens so that the operator learns at once that a
// device closed or reset it, and who is connected to a server.
struct ConnectionEvent {
    enum class Kind {
        Accepted,    // a TCP server accepted a client (after handing it to the send side)
        Closed,      // the peer of a stream closed it in order
        Failed,      // a read of the connection failed (besides line 00 and thread_failed)
        FirstSender, // a UDP server received its first datagram
        Waiting,     // a TCP server's next client connected while another is served: it is
                     // served once that one has gone
        Refused,     // a datagram of a UDP client was answered by "port unreachable": nobody
                     // listens at the peer (yet); the socket stays usable
    };
    Kind kind = Kind::Closed;
    PeerAddress peer; // the accepted client / the peer that closed or failed / the first sender
    QString message;  // Failed: the failure's message
};

// A stop flag that is read like a plain atomic flag; setting it also wakes the worker that
// waits on wake, so a worker that sleeps without a time-out still obeys it at once.
class StopFlag final {
public:
    explicit StopFlag(WakeEvent &wake) : wake_(wake) { }
    StopFlag(const StopFlag &) = delete;
    StopFlag &operator=(const StopFlag &) = delete;

    bool load() const { return flag_.load(); }
    void store(bool value)
    {
        flag_.store(value);
        if (value)
            wake_.signal();
    }
    StopFlag &operator=(bool value)
    {
        store(value);
        return *this;
    }
    operator bool() const { return load(); }

private:
    std::atomic<bool> flag_{false};
    WakeEvent &wake_;
};

} // namespace tessary

Q_DECLARE_METATYPE(tessary::ConnectionEvent)

namespace tessary {

// Reads one connection's socket on its own thread and gathers what arrives into bursts: the
// bytes received between two pauses of the peer (four time-outs of silence since the last
// read that returned). A burst is also handed over once it holds BURST_MAX_BYTES or its
// first byte is burst_max_age() old, so a peer that never pauses is still shown; such a cut
// falls between two UTF-8 characters of a stream and never inside a datagram. A complete
// burst is written to standard output as text (console mode) or put on rd_queue: a stream
// burst as one piece, each datagram as a piece of its own with its sender.
//
// The worker sleeps in poll(2) on its socket and on a wake-up until data comes, it is woken
// (a stop, room in rd_queue) or the pending burst's silence ends: an idle connection costs
// no wake-ups at all. rd_queue is bounded: above rd_queue_limit a stream is no longer read
// until takes have brought the queue down to three quarters of it (the platform's flow
// control slows the peer), and datagrams that arrive meanwhile are dropped and counted on
// a "[tessary][11]" line. How the worker ended is told by thread_finished and thread_failed,
// what became of the connection by connection_event.
//
// Owners hold workers in std::shared_ptr: a reader may still call read() after the owner has
// let go, and rd_queue may outlive the worker. The destructor stops the thread and waits.
class IpReceiveProcess : public QThread {
    Q_OBJECT

public:
    // A pending burst is handed over once it holds this many bytes.
    static constexpr int BURST_MAX_BYTES = 64 * 1024;
    // ... or once its first byte is this old (seconds); see burst_max_age(). Only for a
    // device that never pauses: a message that trickles in (a serial converter at 9600 baud
    // delivers about 1 KB/s in small pieces) must stay one burst, so the operator sees one
    // line, not two or three. 2 s keeps a steady message of up to about 1.5 s whole with a
    // margin for the jitter of a converter and of the platform's scheduling, and still shows
    // a never-pausing stream while it streams; the size bound holds the memory meanwhile.
    static constexpr double BURST_MAX_AGE = 2.0;
    // Default bound of rd_queue, in bytes.
    static constexpr qint64 RD_QUEUE_LIMIT = 16 * 1024 * 1024;
    // Reads made in a row while the socket has data, before the worker looks at its bounds
    // and its flag again.
    static constexpr int READS_PER_WAKE = 64;

    // timeout: the read time-out in seconds; absent or zero selects SOCKET_READ_TIMEOUT.
    // Sets it on sock at once, so sends on the socket are bounded before the thread runs.
    IpReceiveProcess(SocketPtr sock, std::shared_ptr<HandOverFifo> sock_queue,
                     bool interactive = true, std::optional<double> timeout = std::nullopt);
    ~IpReceiveProcess() override;

    // Slots run queued on context's thread, and never after context is destroyed.
    QMetaObject::Connection connect_on_finished(QObject *context,
                                                std::function<void(const QString &)> on_finished);
    QMetaObject::Connection connect_on_failed(QObject *context,
                                              std::function<void(std::exception_ptr)> on_failed);
    QMetaObject::Connection connect_on_event(QObject *context,
                                             std::function<void(const ConnectionEvent &)> on_event);

    // Serves sock until the stop flag is seen (true) or a read fails (false); data is the
    // bytes already pending.
    bool receive(const SocketPtr &sock, QByteArray data = {});
    // At most max_rd received bytes, without waiting; may be empty.
    QByteArray read(int max_rd = SOCKET_MAX_READ_NUM);
    // Tells the worker to stop and holds the caller for two time-outs, processing the calling
    // thread's events around them so the worker's last signals are delivered.
    void close();

    const SocketPtr sock;
    const std::shared_ptr<HandOverFifo> sock_queue;
    const bool interactive;
    const double timeout;

private:
    // Signalled by the stop flag and by takes that make room in rd_queue; shared with
    // rd_queue's take listener, which may outlive the worker.
    struct Gate;
    const std::shared_ptr<Gate> gate_;

public:
    // Shared with whoever reads it, so it outlives the worker.
    const std::shared_ptr<ByteFifo> rd_queue;
    StopFlag must_stop;
    // Bytes rd_queue may hold before reading pauses (streams) or datagrams are dropped.
    std::atomic<qint64> rd_queue_limit{RD_QUEUE_LIMIT};

    // BURST_MAX_AGE, or ten time-outs when that is longer, so the age bound never cuts a
    // burst before its silence could have ended it.
    double burst_max_age() const;

signals:
    void thread_finished(const QString &message);
    void thread_failed(std::exception_ptr failure);
    // Emitted on the worker's thread, in order with thread_failed.
    void connection_event(tessary::ConnectionEvent event);

protected:
    void run() override;
    // Sets the stop flag and waits for the thread to end. Every class that overrides run()
    // calls it in its own destructor, before its part of the object is gone.
    void stop_and_wait();
    // Every run() runs its work through this: failures go to the failure report, and the
    // thread's end is published to stop_and_wait().
    template <typename Body>
    void run_body(Body &&body);
    // Sleeps until the stop flag is set.
    void wait_for_stop() const;
    // Sleeps until sock is readable or the stop flag is set; false on the stop.
    bool wait_readable_or_stop(const Socket &sock) const;
    // Reports a failure: the numbered line, then thread_failed.
    void report_failure(const char *number, std::exception_ptr failure);
    void report_event(ConnectionEvent::Kind kind, const PeerAddress &peer,
                      const QString &message = {});

    struct Pending;
    enum class ServeEnd {
        Stopped,    // the stop flag was seen: "[tessary][20] must_stop" sent
        Failed,     // a read failed: reported
        PeerClosed, // the peer closed in order: what was pending delivered, the event sent
    };
    // Serves sock as receive() does, starting from what is already pending; peer is the one
    // its events name.
    ServeEnd serve(const SocketPtr &sock, Pending pending, const PeerAddress &peer);
    // A socket watched beside the one served (a TCP server's listening socket), or null; and
    // what is done when it becomes readable.
    virtual const Socket *watched_beside() const { return nullptr; }
    virtual void on_watched_readable() { }
    static Pending pending_datagram(QByteArray bytes, const PeerAddress &from);

private:
    struct Drops;
    // The peer of the worker's own socket, when it has one (clients).
    PeerAddress own_peer_;
    enum class ReadEnd { Drained, Closed, Paused };
    // Reads what the socket has, up to READS_PER_WAKE reads, into pending.
    ReadEnd read_available(Socket &sock, Pending &pending, Drops &drops);
    bool read_datagram(Socket &sock, Pending &pending, Drops &drops);
    // Hands over pending when the silence, size or age bound says so; when the next one is
    // due otherwise.
    void flush_if_due(Pending &pending);
    std::optional<std::chrono::steady_clock::time_point> next_due(const Pending &pending,
                                                                  const Drops &drops) const;
    void flush(Pending &pending, bool complete);
    // Waits for the next event; woken by data (unless held back), a stop, room in the
    // queue, or the deadline.
    bool wait_for_input(const Socket &sock, bool held_back,
                        std::optional<std::chrono::steady_clock::time_point> deadline);
    bool rd_queue_full() const;

    // Held while thread_failed and connection_event are emitted, and taken by the receiving
    // slot before it looks at the argument. Qt copies a queued signal's argument under its
    // own lock, which ThreadSanitizer cannot see; this one it can. Shared with the
    // connections' slots, which may run after the worker is gone.
    const std::shared_ptr<std::mutex> failure_hand_over_ = std::make_shared<std::mutex>();
};

// Serves a connected TCP or UDP client socket.
class IpClientReceiveProcess final : public IpReceiveProcess {
    Q_OBJECT

public:
    explicit IpClientReceiveProcess(SocketPtr sock,
                                    std::shared_ptr<HandOverFifo> sock_queue = nullptr,
                                    bool interactive = true,
                                    std::optional<double> timeout = std::nullopt);
    ~IpClientReceiveProcess() override;
};

// Listens on a bound TCP socket and serves one accepted client at a time, handing each over
// through sock_queue; once a client has gone (closed, reset or failed) it serves the next. A
// client that connects while another is served is accepted and told of (Waiting), and served
// next.
class TcpServerReceiveProcess final : public IpReceiveProcess {
    Q_OBJECT

public:
    explicit TcpServerReceiveProcess(SocketPtr sock,
                                     std::shared_ptr<HandOverFifo> sock_queue = nullptr,
                                     bool interactive = true,
                                     std::optional<double> timeout = std::nullopt);
    ~TcpServerReceiveProcess() override;

protected:
    void run() override;

protected:
    const Socket *watched_beside() const override;
    void on_watched_readable() override;

private:
    // How the accept loop ended.
    enum class AcceptEnd {
        ClientServedUntilStop, // "[tessary][23] close" sent: run() ends
        StoppedWhileListening, // "[tessary][21] must_stop" sent: run() waits for the stop
        AcceptFailed,          // "[tessary][02] Error: {}" reported: run() waits for the stop
    };
    AcceptEnd serve_clients();
    // The next client: the one that waits, or one accepted now; null at the stop.
    SocketPtr next_client();
    // A client whose read failed or who closed: out of the hand-over queue, and closed.
    void drop_dead_client(const SocketPtr &client);

    // A client accepted while another was served, until it is served (only this thread).
    SocketPtr waiting_;
};

// Serves a bound UDP socket; after the first datagram hands over the socket together with the
// first sender's address through sock_queue.
class UdpServerReceiveProcess final : public IpReceiveProcess {
    Q_OBJECT

public:
    explicit UdpServerReceiveProcess(SocketPtr sock,
                                     std::shared_ptr<HandOverFifo> sock_queue = nullptr,
                                     bool interactive = true,
                                     std::optional<double> timeout = std::nullopt);
    ~UdpServerReceiveProcess() override;

protected:
    void run() override;
};

} // namespace tessary
