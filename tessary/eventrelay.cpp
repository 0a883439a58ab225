/*
 * Passes connection events to the current handler, or holds them until there is one. Setting a
 * handler while events are held queues a single deliver_early_events on the context's thread, and
 * until that has emptied the backlog, deliver appends to it. The mutex guards handler, backlog and
 * flag, but is released before a handler is called, so a handler may call set_handler.
 */
#include "tessary/eventrelay.h"

#include <QMetaObject>
#include <QThread>

namespace tessary {

EventRelay::EventRelay() : context_(std::make_unique<QObject>()) { }

EventRelay::~EventRelay() = default;

void EventRelay::set_handler(std::function<void(const ConnectionEvent &)> handler)
{
    // An empty function becomes a null pointer, so one test covers "no handler". Sharing keeps a
    // running handler alive when it is replaced.
    Handler shared = handler
        ? std::make_shared<const std::function<void(const ConnectionEvent &)>>(std::move(handler))
        : nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(shared);
    if (!handler_ || early_events_.empty() || early_events_queued_)
        return;
    // Handed over through the event queue, after whatever the setter is doing now, and in
    // order: later events wait behind them (deliver).
    early_events_queued_ = true;
    QMetaObject::invokeMethod(
        context_.get(), [this] { deliver_early_events(); }, Qt::QueuedConnection);
}

void EventRelay::deliver(const ConnectionEvent &event)
{
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!handler_ || early_events_queued_) {
            keep_early_event(event);
            return;
        }
        handler = handler_;
    }
    (*handler)(event);
}

void EventRelay::keep_early_event(const ConnectionEvent &event)
{
    // With 64 events held, the 65th pushes out the oldest.
    if (early_events_.size() == MAX_EARLY_EVENTS)
        early_events_.erase(early_events_.begin()); // the newest tell how things stand
    early_events_.push_back(event);
}

void EventRelay::deliver_early_events()
{
    for (;;) {
        Handler handler;
        ConnectionEvent event;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The flag falls under the same lock that found nothing to do, so no event slips in
            // between. If the handler was removed, the rest waits for the next set_handler.
            if (early_events_.empty() || !handler_) {
                early_events_queued_ = false;
                return;
            }
            event = early_events_.front();
            early_events_.erase(early_events_.begin());
            handler = handler_;
        }
        (*handler)(event);
    }
}

void EventRelay::move_to(QThread *thread) { context_->moveToThread(thread); }

} // namespace tessary
