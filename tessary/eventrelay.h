#pragma once

#include "tessary/connectionevent.h"

#include <QObject>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThread;

namespace tessary {

// Hands a connection's events to the handler its owner sets, on the thread of its context
// (where the receive worker's signals are queued to). Events that come while no handler is set
// (a client accepted while the owner is still taking the connection over) are kept, the newest
// MAX_EARLY_EVENTS, and reach the next handler in order through that thread's event queue,
// before any later one.
class EventRelay final {
public:
    static constexpr std::size_t MAX_EARLY_EVENTS = 64;

    // The context lives on the calling thread.
    EventRelay();
    ~EventRelay();
    EventRelay(const EventRelay &) = delete;
    EventRelay &operator=(const EventRelay &) = delete;

    // Receives the worker's queued signals; gone with the relay, so no slot runs after it.
    QObject *context() const { return context_.get(); }
    // From any thread.
    void set_handler(std::function<void(const ConnectionEvent &)> handler);
    // On the context's thread.
    void deliver(const ConnectionEvent &event);
    // Events are delivered on thread from now (see QObject::moveToThread); call it on the
    // context's thread.
    void move_to(QThread *thread);

private:
    using Handler = std::shared_ptr<const std::function<void(const ConnectionEvent &)>>;
    void keep_early_event(const ConnectionEvent &event);
    void deliver_early_events();

    mutable std::mutex mutex_; // the handler may be set from another thread
    Handler handler_;
    std::vector<ConnectionEvent> early_events_; // oldest first
    bool early_events_queued_ = false;
    // Last, so that it goes first: queued deliveries end before the rest is gone.
    std::unique_ptr<QObject> context_;
};

} // namespace tessary
