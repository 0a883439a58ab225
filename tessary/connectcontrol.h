#pragma once

#include "tessary/socket.h"

#include <atomic>
#include <chrono>
#include <memory>

namespace tessary {

// Lets another thread bound and cancel the connects that one thread makes, for a caller
// that builds a connection off its own thread and must be able to give up on it.
//
// While a ConnectScope holding this control is alive on a thread, every Socket::connect
// on that thread gives up with a time-out after bound() unless its socket has a shorter
// time-out of its own. abort(), from any thread and at any moment, makes the connect in
// progress and every later one fail with ECONNABORTED at once; a connect that had already
// reached the peer is reset, so nothing stays open there. A name lookup cannot be woken:
// abort() takes effect when it returns.
class ConnectControl final {
public:
    // Throws SocketError when the platform has no descriptor left for the wake-up.
    explicit ConnectControl(std::chrono::milliseconds bound) : bound_(bound) { }
    ConnectControl(const ConnectControl &) = delete;
    ConnectControl &operator=(const ConnectControl &) = delete;

    std::chrono::milliseconds bound() const { return bound_; }
    void abort();
    bool aborted() const { return aborted_.load(); }

    // Readable once abort() has been called, and from then on for good: a connect waits on
    // it beside its socket, so an abort that lands before the wait starts is seen too.
    int wake_descriptor() const { return wake_.descriptor(); }

private:
    const std::chrono::milliseconds bound_;
    WakeEvent wake_;
    std::atomic<bool> aborted_{false};
};

// Installs a control for the connects of the current thread while it lives.
class ConnectScope final {
public:
    explicit ConnectScope(std::shared_ptr<ConnectControl> control);
    ~ConnectScope();
    ConnectScope(const ConnectScope &) = delete;
    ConnectScope &operator=(const ConnectScope &) = delete;

    // The control installed on the current thread, or null.
    static ConnectControl *current();

private:
    std::shared_ptr<ConnectControl> control_;
    ConnectControl *previous_;
};

} // namespace tessary
