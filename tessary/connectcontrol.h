#pragma once

#include <chrono>
#include <memory>
#include <mutex>

namespace tessary {

class Socket;

// Lets another thread bound and cancel the connects that one thread makes, for a caller
// that builds a connection off its own thread and must be able to give up on it.
//
// While a ConnectScope holding this control is alive on a thread, every Socket::connect
// on that thread gives up with a time-out after bound() unless its socket has a shorter
// time-out of its own, and abort() from any thread shuts down the connect in progress and
// makes every later one fail at once. A name lookup cannot be woken: abort() takes effect
// when it returns.
class ConnectControl final {
public:
    explicit ConnectControl(std::chrono::milliseconds bound) : bound_(bound) { }
    ConnectControl(const ConnectControl &) = delete;
    ConnectControl &operator=(const ConnectControl &) = delete;

    std::chrono::milliseconds bound() const { return bound_; }
    void abort();
    bool aborted() const;

    // Used by Socket::connect: registers the socket whose connect is about to block; false
    // when the control has already been aborted. end() withdraws it before the connect returns.
    bool begin(Socket *sock);
    void end();

private:
    const std::chrono::milliseconds bound_;
    mutable std::mutex mutex_;
    bool aborted_ = false;
    Socket *connecting_ = nullptr; // only between begin() and end()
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
