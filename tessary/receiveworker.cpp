/*
 * Holds what a receive worker needs whatever it reads: stopping, holding back when the queue is
 * full, and handing reports to other threads. One wake event in Gate serves both the stop flag and
 * takes from rd_queue, so a woken worker must look at the flag and the queue to learn why.
 * Failures and events are emitted under one mutex, which their queued slots take before they use
 * the argument.
 */
#include "tessary/receiveworker.h"

#include <QDateTime>

#include "tessary/diag.h"

#include <QCoreApplication>

#include <thread>

namespace tessary {

namespace {

double effective_timeout(std::optional<double> timeout)
{
    return timeout && *timeout != 0 ? *timeout : SOCKET_READ_TIMEOUT;
}

void register_types()
{
    // Queued connections copy arguments through Qt's meta-type system, so these types must be
    // registered before the first such signal; the static makes it happen once.
    static const int ids[] = {
        qRegisterMetaType<std::exception_ptr>("std::exception_ptr"),
        qRegisterMetaType<ConnectionEvent>("tessary::ConnectionEvent"),
    };
    Q_UNUSED(ids);
}

} // namespace

struct ReceiveWorker::Gate {
    WakeEvent wake;
    // Set while a stream waits for room; the level rd_queue must come down to.
    std::atomic<bool> waiting_for_room{false};
    std::atomic<qint64> resume_level{0};
};

// Members initialise in declaration order: gate_ precedes must_stop, which refers to its wake, and
// rd_queue precedes framer_. framer_ gets this->timeout, the effective value, because plain
// timeout here is the parameter.
ReceiveWorker::ReceiveWorker(bool interactive, std::optional<double> timeout)
    : interactive(interactive),
      timeout(effective_timeout(timeout)),
      gate_(std::make_shared<Gate>()),
      rd_queue(std::make_shared<ByteFifo>()),
      must_stop(gate_->wake),
      framer_(this->timeout, interactive, rd_queue)
{
    register_types();
    rd_queue->set_take_listener([gate = gate_](qint64 size) {
        // Signals only while the worker waits for room, so ordinary takes do not wake it.
        if (gate->waiting_for_room.load() && size <= gate->resume_level.load())
            gate->wake.signal();
    });
}

ReceiveWorker::~ReceiveWorker() = default;

void ReceiveWorker::stop_and_wait()
{
    // Setting the flag wakes the worker wherever it waits.
    must_stop.store(true);
    // A thread cannot wait for its own end. observe_run_end() pairs with announce_run_end() in
    // run_body() and so comes after wait().
    if (QThread::currentThread() != this) {
        wait();
        observe_run_end(this);
    }
}

QMetaObject::Connection
ReceiveWorker::connect_on_finished(QObject *context,
                                   std::function<void(const QString &)> on_finished)
{
    return connect(
        this, &ReceiveWorker::thread_finished, context,
        [on_finished = std::move(on_finished)](const QString &message) { on_finished(message); },
        Qt::QueuedConnection);
}

QMetaObject::Connection
ReceiveWorker::connect_on_failed(QObject *context,
                                 std::function<void(std::exception_ptr)> on_failed)
{
    return connect(
        this, &ReceiveWorker::thread_failed, context,
        [on_failed = std::move(on_failed),
         hand_over = failure_hand_over_](const std::exception_ptr &failure) {
            // The worker's emit has returned once this lock is free.
            {
                const std::lock_guard<std::mutex> emitted(*hand_over);
            }
            on_failed(failure);
        },
        Qt::QueuedConnection);
}

QMetaObject::Connection
ReceiveWorker::connect_on_event(QObject *context,
                                std::function<void(const ConnectionEvent &)> on_event)
{
    return connect(
        this, &ReceiveWorker::connection_event, context,
        [on_event = std::move(on_event),
         hand_over = failure_hand_over_](const ConnectionEvent &event) {
            {
                const std::lock_guard<std::mutex> emitted(*hand_over);
            }
            on_event(event);
        },
        Qt::QueuedConnection);
}

QByteArray ReceiveWorker::read(int max_rd) { return rd_queue->take(max_rd); }

void ReceiveWorker::close()
{
    // Does not wait for the thread to end. Slots may run inside processEvents() and this object is
    // used afterwards, so they must not destroy it.
    must_stop.store(true);
    const auto pause = [this] {
        std::this_thread::sleep_for(std::chrono::duration<double>(timeout));
    };
    QCoreApplication::processEvents();
    pause();
    QCoreApplication::processEvents();
    pause();
    QCoreApplication::processEvents();
}

void ReceiveWorker::wait_for_stop() const
{
    while (!must_stop.load()) {
        // The stop flag is stored before the wake is signalled, so clearing first and then reading
        // the flag again cannot miss a stop.
        gate_->wake.wait(std::nullopt);
        gate_->wake.clear();
    }
}

WakeEvent &ReceiveWorker::wake() const { return gate_->wake; }

bool ReceiveWorker::rd_queue_full() const
{
    // With a limit of 100, 100 queued bytes count as full, yet wait_for_room() resumes only at 75;
    // the gap spares a wake-up for every small take.
    return !interactive && rd_queue->size() >= rd_queue_limit.load();
}

bool ReceiveWorker::wait_for_room(std::optional<std::chrono::nanoseconds> limit)
{
    // The device is left alone (the platform's flow control holds it back) until a take brings
    // the queue down to the resume level.
    gate_->resume_level.store(rd_queue_limit.load() / 4 * 3);
    // Set after the level, which the listener reads once it sees the flag, and before the size is
    // checked, so that a take landing between check and wait still signals.
    gate_->waiting_for_room.store(true);
    if (rd_queue->size() > gate_->resume_level.load())
        gate_->wake.wait(limit);
    gate_->waiting_for_room.store(false);
    // This may clear a stop's wake-up as well; the stop itself stays readable in must_stop.
    gate_->wake.clear();
    return rd_queue->size() <= gate_->resume_level.load();
}

void ReceiveWorker::report_failure(const char *number, std::exception_ptr failure)
{
    diag(QStringLiteral("[tessary][%1] Error: %2")
             .arg(QLatin1String(number), QString::fromStdString(failure_message(failure))));
    const std::lock_guard<std::mutex> lock(*failure_hand_over_);
    emit thread_failed(failure);
}

void ReceiveWorker::report_event(ConnectionEvent::Kind kind, const PeerAddress &peer,
                                 const QString &message, ClientId client)
{
    ConnectionEvent event;
    event.kind = kind;
    event.peer = peer;
    event.message = message;
    event.client = client;
    report_event(event);
}

void ReceiveWorker::report_event(ConnectionEvent event)
{
    // Stamped before the event is queued, so a slot that runs late still gets the time of the
    // report.
    if (event.time_ms == 0)
        event.time_ms = QDateTime::currentMSecsSinceEpoch();
    const std::lock_guard<std::mutex> lock(*failure_hand_over_);
    emit connection_event(event);
}

} // namespace tessary
