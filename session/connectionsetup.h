#pragma once

#include "session/sessionsettings.h"

#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace tessary {
class Connection;
}

namespace tandrel {

class FlowThread;

// A Connect's set-up: the engine's connection is built on a thread of its own (a name lookup,
// a TCP connect bounded by the settings' limit, a serial port opened), so that its owner's
// thread never waits on the network or a device. It can be given up at any moment; what a given-up
// set-up built is ended quietly, never reported: the operator has left it.
class ConnectionSetUp final : public QObject {
    Q_OBJECT

public:
    // How long the destructor waits for given-up set-ups to let go; a name lookup still
    // unanswered then is left to end with the process.
    static constexpr unsigned long JOIN_MS = 1000;

    // Told on the owner's thread when a set-up that was not given up ends: the connection, or
    // null and what failed.
    using Done = std::function<void(std::shared_ptr<tessary::Connection>, std::exception_ptr)>;

    explicit ConnectionSetUp(Done done, QObject *parent = nullptr);
    ~ConnectionSetUp() override;

    ConnectionSetUp(const ConnectionSetUp &) = delete;
    ConnectionSetUp &operator=(const ConnectionSetUp &) = delete;

    // Starts building; one set-up at a time (a running one is given up first).
    void start(const SessionSettings &settings);
    bool running() const { return thread_ != nullptr; }
    // Gives the running set-up up: its connect is aborted at once, and a connection it has
    // already built is ended here, quietly.
    void give_up();

private:
    struct Job;
    void thread_finished(FlowThread *thread);

    const Done done_;
    std::shared_ptr<Job> job_;
    std::unique_ptr<FlowThread> thread_;
    // Given up, still running; joined when they end.
    std::vector<std::unique_ptr<FlowThread>> given_up_;
};

namespace testing {
// Runs once, on the set-up's thread, when the next set-up has built its connection and before
// it hands it over (or ends it, when it was given up meanwhile): widens that moment.
void before_next_hand_over(std::function<void()> hook);
} // namespace testing

} // namespace tandrel
