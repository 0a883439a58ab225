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
#include <optional>

Q_DECLARE_METATYPE(std::exception_ptr)

namespace tessary {

// Reads one connection's socket on its own thread and gathers what arrives into bursts: the
// bytes received between two pauses of the peer (four read time-outs in a row). A complete
// burst is written to standard output as text (console mode) or put on rd_queue, from which
// read() drains it. How the worker ended is told by thread_finished and thread_failed.
//
// Owners hold workers in std::shared_ptr: a reader may still call read() after the owner has
// let go. The destructor stops the thread and waits for it (within one time-out).
class IpReceiveProcess : public QThread {
    Q_OBJECT

public:
    // timeout: the read time-out in seconds; absent or zero selects SOCKET_READ_TIMEOUT.
    IpReceiveProcess(SocketPtr sock, std::shared_ptr<HandOverFifo> sock_queue,
                     bool interactive = true, std::optional<double> timeout = std::nullopt);
    ~IpReceiveProcess() override;

    // Slots run queued on context's thread, and never after context is destroyed.
    QMetaObject::Connection connect_on_finished(QObject *context,
                                                std::function<void(const QString &)> on_finished);
    QMetaObject::Connection
    connect_on_failed(QObject *context, std::function<void(std::exception_ptr)> on_failed);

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
    void flush(QByteArray &pending);
    void pause() const;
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
    // The accept loop; false when it failed for good.
    bool serve_clients();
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
