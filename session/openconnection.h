#pragma once

#include "session/sendworker.h"
#include "session/transcript.h"

#include <QObject>

#include <exception>
#include <functional>
#include <memory>

namespace tessary {
class Connection;
struct ConnectionEvent;
} // namespace tessary

namespace tandrel {

class DeviceReadProcess;

// An open connection as its session holds it: the engine's connection, the worker that sends
// on it and the poller that reads it. Only the session sees it; the faces ask the session.
//
// What the two threads hand over reaches the handlers through the event queue of the
// session's thread, as values: one that is still queued when this object is gone refers to
// nothing of it, and the handler decides what it is still worth.
class OpenConnection final {
public:
    struct Handlers {
        std::function<void(quint64 id)> send_waits_for_client;
        std::function<void(const SendDone &done)> send_done;
        std::function<void()> sender_idle;
        std::function<void(const TranscriptEntries &entries)> received;
        std::function<void(const tessary::ConnectionEvent &event)> event;
    };

    // Starts sending and reading on connection; context lives on the session's thread and
    // outlives every handler call.
    OpenConnection(std::shared_ptr<tessary::Connection> connection, QObject &context,
                   Handlers handlers);
    // Ends whatever is still open, quietly.
    ~OpenConnection();

    OpenConnection(const OpenConnection &) = delete;
    OpenConnection &operator=(const OpenConnection &) = delete;

    // Queues a send; false when too many wait already.
    bool submit(SendJob job);
    // Drops the sends waiting (each reported Cancelled) and cuts short the one under way.
    void cancel_sends();
    // A send runs or waits.
    bool sending() const;
    // No send could go out any more: the connection has ended, or a client's peer reset it.
    bool send_side_gone() const;
    // Nothing received waits in the engine's queue or between the poller and the handler.
    bool nothing_received_on_its_way() const;
    // Bytes read before time_ms (wall clock) may still be on their way to the handler: held
    // by the engine, waiting in its queue, or in a batch the handler has not finished.
    bool may_still_bring(qint64 time_ms) const;

    // Ends it: the send worker (idle by now, or cut short), then the connection (the receive
    // worker's last signals are delivered meanwhile), then the poller; the batches it handed
    // over that are still queued reach the received handler before this returns, so that what
    // follows the end comes after all that was read. Returns the failure the receive worker
    // reported, if any. Safe to call again; then it does nothing.
    std::exception_ptr end();

private:
    // The context of the poller's batches alone, on the session's thread: at the end they can
    // be delivered without running anything else that waits in the event queue.
    std::unique_ptr<QObject> received_context_ = std::make_unique<QObject>();
    std::shared_ptr<tessary::Connection> connection_;
    std::unique_ptr<SendWorker> sender_;
    std::unique_ptr<DeviceReadProcess> reader_;
};

} // namespace tandrel
