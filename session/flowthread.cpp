#include "session/flowthread.h"

#include "tessary/threadsync.h"

#include <utility>

namespace tandrel {

FlowThread::FlowThread(std::function<void()> work, QObject *parent)
    : QThread(parent),
      work_(std::move(work))
{
    setObjectName(QStringLiteral("FlowThread")); // the thread's name, as tools show it
}

FlowThread::~FlowThread()
{
    wait();
    tessary::observe_run_end(this);
}

std::exception_ptr FlowThread::failure() const
{
    tessary::observe_run_end(this);
    return failure_;
}

void FlowThread::run()
{
    try {
        work_();
    } catch (...) {
        failure_ = std::current_exception();
    }
    work_ = nullptr; // what the work held goes on this thread
    tessary::announce_run_end(this);
}

void FlowThread::abandon(FlowThread *thread, unsigned long timeout_ms)
{
    thread->setParent(nullptr);
    // Connected before the wait, so an end at any moment is seen. The deletion is queued to
    // the GUI thread; if the event loop has gone by then, the process is ending and takes
    // the thread with it.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->wait(timeout_ms))
        delete thread; // the queued deletion goes with it
}

} // namespace tandrel
