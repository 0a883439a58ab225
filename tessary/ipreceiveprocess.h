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
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

Q_DECLARE_METATYPE(std::exception_ptr)

namespace tessary {

// Reads one connection's socket on its own thread and gathers what arrives into bursts: the
// bytes received between two pauses of the peer (four read time-outs in a row). A burst is
// also handed over once it holds BURST_MAX_BYTES or its first byte is burst_max_age() old,
// so a peer that never pauses is still shown. A complete burst is written to standard output
// as text (console mode) or put on rd_queue, from which read() drains it. rd_queue is
// bounded: above rd_queue_limit a stream is no longer read until the queue has drained to
// three quarters of it (the platform's flow control slows the peer), and datagrams that
// arrive meanwhile are dropped and counted on a "[tessary][11]" line. How the worker ended
// is told by thread_finished and thread_failed.
//
// Owners hold workers in std::shared_ptr: a reader may still call read() after the owner has
// let go. The destructor stops the thread and waits for it (within one time-out).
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
    ByteFifo rd_queue;
    std::atomic<bool> must_stop{false};
    // Bytes rd_queue may hold before reading pauses (streams) or datagrams are dropped.
    std::atomic<qint64> rd_queue_limit{RD_QUEUE_LIMIT};

    // BURST_MAX_AGE, or ten time-outs when that is longer, so the age bound never cuts a
    // burst before its silence could have ended it.
    double burst_max_age() const;

signals:
    void thread_finished(const QString &message);
    void thread_failed(std::exception_ptr failure);

protected:
    void run() override;
    // Sets the stop flag and waits for the thread to end. Every class that overrides run()
    // calls it in its own destructor, before its part of the object is gone.
    void stop_and_wait();
    // Every run() runs its work through this: failures go to the failure report, and the
    // thread's end is published to stop_and_wait().
    template <typename Body>
    void run_body(Body &&body);
    // Pauses one time-out at a time until the stop flag is set.
    void wait_for_stop() const;
    // Reports a failure: the numbered line, then thread_failed.
    void report_failure(const char *number, std::exception_ptr failure);

private:
    struct Pending;
    struct Drops;
    // One read attempt on sock, its bytes added to pending.
    void read_once(Socket &sock, Pending &pending, Drops &drops);
    // Hands over pending when the silence, size or age bound says so.
    void flush_if_due(Pending &pending);
    void flush(QByteArray &pending);
    // Streams: while rd_queue is over its bound, waits (looking at the stop flag) until it
    // has drained; false when the stop flag was seen.
    bool wait_for_room(const Socket &sock);
    bool rd_queue_full() const;
    void pause() const;

    // Held while thread_failed is emitted, and taken by the receiving slot before it looks at
    // the failure. Qt copies a queued signal's argument under its own lock, which
    // ThreadSanitizer cannot see; this one it can. Shared with the connections' slots, which
    // may run after the worker is gone.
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
// through sock_queue.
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

private:
    // How the accept loop ended.
    enum class ServeEnd {
        ClientServedUntilStop, // "[tessary][23] close" sent: run() ends
        StoppedWhileListening, // "[tessary][21] must_stop" sent: run() waits for the stop
        AcceptFailed,          // "[tessary][02] Error: {}" reported: run() waits for the stop
    };
    ServeEnd serve_clients();
    // A client whose read failed: out of the hand-over queue, and closed.
    void drop_dead_client(const SocketPtr &client);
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
