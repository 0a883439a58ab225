#pragma once

#include <QThread>

#include <exception>
#include <functional>

namespace tandrel {

// Runs one piece of a session's flow that may block on the network (a connection's set-up: a
// name lookup, a connect) off the owner's thread, or a Save's writing. What the work throws is
// kept for the owner's thread to handle once finished() has arrived there; nothing escapes
// run().
class FlowThread final : public QThread {
    Q_OBJECT

public:
    explicit FlowThread(std::function<void()> work, QObject *parent = nullptr);
    // Waits for the thread: never destroy one that may still be blocked (see abandon()).
    ~FlowThread() override;

    FlowThread(const FlowThread &) = delete;
    FlowThread &operator=(const FlowThread &) = delete;

    // After finished(): what the work threw, or null.
    std::exception_ptr failure() const;

    // Waits up to timeout_ms for the thread to end. A thread that is still running then (a
    // name lookup cannot be woken) is let go: it deletes itself when it ends, or the process
    // ends around it. Takes ownership either way.
    static void abandon(FlowThread *thread, unsigned long timeout_ms);

protected:
    void run() override;

private:
    std::function<void()> work_;
    std::exception_ptr failure_;
};

} // namespace tandrel
