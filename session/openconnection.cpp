#include "session/openconnection.h"

#include "session/devicereadprocess.h"

#include "tessary/atscopeend.h"
#include "tessary/bytefifo.h"
#include "tessary/connection.h"

#include <QCoreApplication>

#include <algorithm>

namespace tandrel {

OpenConnection::OpenConnection(std::shared_ptr<tessary::Connection> connection, QObject &context,
                               Handlers handlers)
    : connection_(std::move(connection))
{
    connection_->set_event_handler(handlers.event);

    sender_ = std::make_unique<SendWorker>(connection_);
    QObject::connect(sender_.get(), &SendWorker::job_started, &context,
                     [waits = handlers.send_waits_for_client](quint64 id, bool without_socket) {
                         if (without_socket)
                             waits(id);
                     });
    QObject::connect(
        sender_.get(), &SendWorker::job_done, &context,
        [done = handlers.send_done, lock = sender_->hand_over_lock()](const SendDone &report) {
            lock->observe();
            done(report);
        });
    QObject::connect(sender_.get(), &SendWorker::idle, &context, handlers.sender_idle);
    sender_->start();

    reader_ = std::make_unique<DeviceReadProcess>(connection_);
    QObject::connect(reader_.get(), DeviceReadProcess::get_entries_signal(),
                     received_context_.get(),
                     [received = handlers.received, lock = reader_->hand_over(),
                      taken = reader_->taken_notifier()](const TranscriptEntries &entries) {
                         lock->observe();
                         // However the handler ends, the poller may take the next batch.
                         const tessary::AtScopeEnd done_with(taken);
                         received(entries);
                     });
    reader_->start();
}

OpenConnection::~OpenConnection()
{
    sender_.reset();
    if (connection_) {
        connection_->set_event_handler(nullptr);
        connection_->end_connection_quietly();
    }
}

bool OpenConnection::submit(SendJob job) { return sender_ && sender_->submit(std::move(job)); }

void OpenConnection::cancel_sends()
{
    if (sender_)
        sender_->cancel();
}

bool OpenConnection::sending() const { return sender_ && sender_->busy(); }

bool OpenConnection::send_side_gone() const
{
    return !connection_ || connection_->send_side_gone();
}

bool OpenConnection::nothing_received_on_its_way() const
{
    if (!connection_ || !reader_)
        return true;
    // The queue first: a batch the poller takes after this look was counted on its way before
    // it left the queue.
    const std::shared_ptr<tessary::ByteFifo> queue = connection_->received_queue();
    if (queue && !queue->empty())
        return false;
    return reader_->batches_on_their_way() == 0;
}

bool OpenConnection::may_still_bring(qint64 time_ms) const
{
    if (!connection_ || !reader_)
        return false;
    // Along the bytes' way: what moves on while this looks is met again further down.
    const std::optional<qint64> held = connection_->held_since_ms();
    if (held && *held < time_ms)
        return true;
    if (const std::shared_ptr<tessary::ByteFifo> queue = connection_->received_queue()) {
        const std::optional<qint64> oldest = queue->oldest_time_ms();
        if (oldest && *oldest < time_ms)
            return true;
    }
    return reader_->batches_on_their_way() > 0;
}

std::exception_ptr OpenConnection::end()
{
    sender_.reset(); // idle by now, or cut short: the connection must outlive its writes
    std::exception_ptr stored;
    // A connection that reads with a shorter time-out than the poller's pause (a face that
    // reacts at once) gives the poller no longer than that to stop.
    double poller_pause = DEVICE_READ_WAIT_TIME;
    if (connection_ && connection_->timeout() && *connection_->timeout() > 0)
        poller_pause = std::min(poller_pause, *connection_->timeout());
    if (connection_) {
        // Events of a connection that is ending are of no interest: how it ended is told by
        // the stored failure.
        connection_->set_event_handler(nullptr);
        stored = connection_->end_connection_quietly();
        connection_ = nullptr;
    }
    if (reader_) {
        reader_->close(poller_pause);
        reader_.reset(); // joined: it hands over nothing more
        QCoreApplication::sendPostedEvents(received_context_.get(), QEvent::MetaCall);
    }
    return stored;
}

} // namespace tandrel
