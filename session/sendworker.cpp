#include "session/sendworker.h"

#include "tessary/bytefifo.h"
#include "tessary/connection.h"
#include "tessary/error.h"
#include "tessary/threadsync.h"

#include <QDateTime>

namespace tandrel {

namespace {

void register_types()
{
    static const int id = qRegisterMetaType<SendDone>("tandrel::SendDone");
    Q_UNUSED(id);
}

} // namespace

SendWorker::SendWorker(std::shared_ptr<tessary::Connection> connection)
    : connection_(std::move(connection))
{
    register_types();
}

SendWorker::~SendWorker()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    cancel();
    wake_.notify_all();
    wait();
    tessary::observe_run_end(this);
}

bool SendWorker::submit(SendJob job)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || static_cast<int>(queue_.size()) >= MAX_QUEUED)
            return false;
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void SendWorker::cancel()
{
    std::deque<SendJob> dropped;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Emptied before cancel_writes(), so that the worker finds no waiting job to start once
        // its write is cut short. The swap lets the reports go out after the lock is released.
        dropped.swap(queue_);
    }
    connection_->cancel_writes();
    for (SendJob &job : dropped) {
        SendDone done;
        done.job = std::move(job);
        done.outcome = tessary::SendOutcome::Cancelled;
        finish(std::move(done));
    }
}

bool SendWorker::busy() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return running_job_ || !queue_.empty();
}

std::optional<SendJob> SendWorker::next_job()
{
    std::unique_lock<std::mutex> lock(mutex_);
    running_job_ = false;
    if (queue_.empty()) {
        // Unlocked for the signal, since a directly connected receiver may call busy() or
        // submit(), which take the same mutex. A job queued meanwhile is not missed: the wait
        // below tests the queue before it sleeps.
        lock.unlock();
        emit idle();
        lock.lock();
    }
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty())
        return std::nullopt;
    SendJob job = std::move(queue_.front());
    queue_.pop_front();
    running_job_ = true;
    return job;
}

void SendWorker::run()
{
    tessary::run_guarded([this] {
        while (std::optional<SendJob> job = next_job())
            finish(send(*job));
    });
    tessary::announce_run_end(this);
}

SendDone SendWorker::send(const SendJob &job)
{
    SendDone done;
    done.job = job;
    // A send for a particular client never waits for one.
    emit job_started(job.id, job.client == tessary::ANY_CLIENT && !connection_->has_send_socket());
    if (job.line_action)
        return control(job);
    try {
        if (job.ends_data) {
            connection_->end_of_data(job.client);
            done.outcome = tessary::SendOutcome::Sent;
        } else {
            done.outcome = connection_->write_raw(job.bytes, job.client);
        }
    } catch (...) {
        done.failure = std::current_exception();
    }
    done.client = job.client != tessary::ANY_CLIENT ? job.client : connection_->last_sent_client();
    const qint64 sent = done.outcome == tessary::SendOutcome::Sent
        ? job.bytes.size()
        : qBound<qint64>(0, connection_->last_sent_count(), job.bytes.size());
    if (sent > 0 || done.outcome == tessary::SendOutcome::Sent) {
        done.bytes = job.bytes.left(int(sent));
        done.sent_at_ms = connection_->last_send_time_ms();
    }
    return done;
}

SendDone SendWorker::control(const SendJob &job)
{
    SendDone done;
    done.job = job;
    done.sent_at_ms = tessary::wall_clock_ms();
    try {
        done.control = connection_->control(*job.line_action);
        done.outcome = tessary::SendOutcome::Sent;
    } catch (...) {
        done.failure = std::current_exception();
    }
    return done;
}

void SendWorker::finish(SendDone done)
{
    // A job dropped by cancel() is reported on the caller's thread, straight to the receiver.
    if (QThread::currentThread() != this)
        emit job_done(done);
    else
        hand_over_->emit_under([&] { emit job_done(done); });
}

} // namespace tandrel
