#pragma once

#include "tessary/burstframer.h"
#include "tessary/bytefifo.h"
#include "tessary/connectionevent.h"
#include "tessary/constants.h"
#include "tessary/error.h"
#include "tessary/threadsync.h"
#include "tessary/wakeevent.h"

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

Q_DECLARE_METATYPE(std::exception_ptr)

namespace tessary {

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

// What every receive worker shares, whatever it reads (a socket, a serial port): its thread,
// its stop flag, the bounded queue its bursts go to (BurstFramer frames them), and the
// signals that tell how it ended and what became of the connection.
//
// The worker sleeps in poll(2) until data comes, it is woken (a stop, room in rd_queue) or the
// pending burst's silence ends: an idle connection costs no wake-ups at all. rd_queue is
// bounded: above rd_queue_limit a stream is no longer read until takes have brought the queue
// down to three quarters of it (the platform's flow control slows the device).
//
// Owners hold workers in std::shared_ptr: a reader may still call read() after the owner has
// let go, and rd_queue may outlive the worker. Each class that overrides run() stops the
// thread and waits for it in its destructor (stop_and_wait).
class ReceiveWorker : public QThread {
    Q_OBJECT

public:
    static constexpr int BURST_MAX_BYTES = BurstFramer::BURST_MAX_BYTES;
    static constexpr double BURST_MAX_AGE = BurstFramer::BURST_MAX_AGE;
    static constexpr double LINE_HAND_OVER_DELAY = BurstFramer::LINE_HAND_OVER_DELAY;
    // Default bound of rd_queue, in bytes.
    static constexpr qint64 RD_QUEUE_LIMIT = 16 * 1024 * 1024;
    // Reads made in a row while data waits, before the worker looks at its bounds and its flag
    // again.
    static constexpr int READS_PER_WAKE = 64;

    // timeout: the read time-out in seconds; absent or zero selects SOCKET_READ_TIMEOUT.
    ReceiveWorker(bool interactive, std::optional<double> timeout);
    ~ReceiveWorker() override;

    // Slots run queued on context's thread, and never after context is destroyed.
    QMetaObject::Connection connect_on_finished(QObject *context,
                                                std::function<void(const QString &)> on_finished);
    QMetaObject::Connection connect_on_failed(QObject *context,
                                              std::function<void(std::exception_ptr)> on_failed);
    QMetaObject::Connection connect_on_event(QObject *context,
                                             std::function<void(const ConnectionEvent &)> on_event);

    // At most max_rd received bytes, without waiting; may be empty.
    QByteArray read(int max_rd = SOCKET_MAX_READ_NUM);
    // Tells the worker to stop and holds the caller for two time-outs, processing the calling
    // thread's events around them so the worker's last signals are delivered.
    void close();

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

    double burst_max_age() const { return framer_.burst_max_age(); }
    double line_hand_over_delay() const { return framer_.line_hand_over_delay(); }
    // The wall-clock time (ms since the epoch) of the oldest byte read and not yet put on
    // rd_queue (or not yet written, in console mode), or nothing when none is held. Safe on
    // any thread; bytes are counted here before they are read and until they are on rd_queue.
    std::optional<qint64> held_since_ms() const { return framer_.held_since_ms(); }

signals:
    void thread_finished(const QString &message);
    void thread_failed(std::exception_ptr failure);
    // Emitted on the worker's thread, in order with thread_failed.
    void connection_event(tessary::ConnectionEvent event);

protected:
    // Sets the stop flag and waits for the thread to end. Every class that overrides run()
    // calls it in its own destructor, before its part of the object is gone.
    void stop_and_wait();
    // Every run() runs its work through this: failures go to the failure report, and the
    // thread's end is published to stop_and_wait().
    template <typename Body>
    void run_body(Body &&body)
    {
        run_guarded(std::forward<Body>(body));
        announce_run_end(this);
    }
    // Sleeps until the stop flag is set.
    void wait_for_stop() const;
    // The wake-up that the stop flag and room in rd_queue signal; for a wait beside it.
    WakeEvent &wake() const;
    // Whether a stream must not be read now: rd_queue holds its bound (never in console mode).
    bool rd_queue_full() const;
    // rd_queue is over its bound: waits until takes bring it down to the resume level, the
    // stop, or limit; true when there is room again.
    bool wait_for_room(std::optional<std::chrono::nanoseconds> limit);
    // Reports a failure: the numbered line, then thread_failed.
    void report_failure(const char *number, std::exception_ptr failure);
    void report_event(ConnectionEvent::Kind kind, const PeerAddress &peer,
                      const QString &message = {}, ClientId client = ANY_CLIENT);
    // Stamped with the time now unless it has one.
    void report_event(ConnectionEvent event);

    // Only the worker's thread uses it (held_since_ms() aside).
    BurstFramer framer_;

private:
    // Held while thread_failed and connection_event are emitted, and taken by the receiving
    // slot before it looks at the argument. Qt copies a queued signal's argument under its
    // own lock, which ThreadSanitizer cannot see; this one it can. Shared with the
    // connections' slots, which may run after the worker is gone.
    const std::shared_ptr<std::mutex> failure_hand_over_ = std::make_shared<std::mutex>();
};

} // namespace tessary
