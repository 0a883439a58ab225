#pragma once

#include "session/transcript.h"

#include "tessary/ipsendprocess.h"
#include "tessary/linestates.h"
#include "tessary/threadsync.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace tessary {
class Connection;
}

namespace tandrel {

// One thing to send: bytes as they go out, the line ending included.
struct SendJob {
    quint64 id = 0;
    SendOrigin origin = SendOrigin::Operator;
    QByteArray bytes;
    QString shown; // what the operator typed, for recall; empty when none
    // Sends nothing: tells a stream's device that nothing more follows (end_of_data).
    bool ends_data = false;
    // A TCP server's client it is for; it goes to that client or to no one.
    tessary::ClientId client = tessary::ANY_CLIENT;
    // Sends nothing: does this to a serial port's control lines (Connection::control).
    std::optional<tessary::LineAction> line_action;
    qint64 size() const { return bytes.size(); }
};

// What became of a job.
struct SendDone {
    SendJob job;
    tessary::SendOutcome outcome = tessary::SendOutcome::NoSocket;
    // The bytes the platform took (all of them when Sent, a first part or nothing otherwise)
    // and when, wall clock in ms.
    QByteArray bytes;
    qint64 sent_at_ms = 0;
    // A failure that rose out of the write; outcome is then meaningless.
    std::exception_ptr failure;
    // A TCP server's client the bytes went to (or were for).
    tessary::ClientId client = tessary::ANY_CLIENT;
    // A line action's: what became of it (outcome Sent once it was carried out, whatever
    // this says).
    tessary::ControlOutcome control = tessary::ControlOutcome::Cancelled;
};

// Sends a connection's queued jobs, one after the other, on a thread of its own, so that no
// send (a server's wait for its first client, a full send buffer) ever holds the GUI thread.
// The connection outlives the worker: its owner stops the worker before ending it. Idle, the
// thread sleeps until a job or a stop comes. Its signals carry values only: a report still
// queued when the worker is destroyed refers to nothing of it.
class SendWorker final : public QThread {
    Q_OBJECT

public:
    // Jobs that may wait at once; submit refuses more.
    static constexpr int MAX_QUEUED = 100;

    explicit SendWorker(std::shared_ptr<tessary::Connection> connection);
    // Stops the thread and waits for it (a write in progress ends first).
    ~SendWorker() override;

    SendWorker(const SendWorker &) = delete;
    SendWorker &operator=(const SendWorker &) = delete;

    // Queues a job; false when MAX_QUEUED jobs already wait.
    bool submit(SendJob job);
    // Drops the waiting jobs (each reported Cancelled) and cuts short a write that waits for a
    // server's client. Safe on any thread.
    void cancel();
    // A job runs or waits (as seen by the caller's thread).
    bool busy() const;
    // For the receiver of job_done, before it reads what it was given; shared, so that a
    // report that arrives after the worker is gone is still read safely.
    std::shared_ptr<const tessary::HandOverLock> hand_over_lock() const { return hand_over_; }

signals:
    // Emitted on the worker's thread before a job's write starts; without_socket says that the
    // write first waits for a client to arrive.
    void job_started(quint64 id, bool without_socket);
    void job_done(const tandrel::SendDone &done);
    // No job runs or waits any more.
    void idle();

protected:
    void run() override;

private:
    std::optional<SendJob> next_job();
    SendDone send(const SendJob &job);
    SendDone control(const SendJob &job);
    void finish(SendDone done);

    const std::shared_ptr<tessary::Connection> connection_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<SendJob> queue_;
    bool running_job_ = false;
    bool stopping_ = false;
    const std::shared_ptr<tessary::HandOverLock> hand_over_ =
        std::make_shared<tessary::HandOverLock>();
};

} // namespace tandrel

Q_DECLARE_METATYPE(tandrel::SendDone)
