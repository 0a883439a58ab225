/*
 * Runs a serial port as a connection: a worker collects received bytes on its own thread, while
 * writes and line changes run on the caller's. Since port_ and receiver_ are shared between
 * threads, methods copy the pointer under mutex_ and work on the copy, so no lock is held during a
 * slow call and the object outlives it. Cancelling is final: nothing clears cancelled_, so writes
 * and line changes are refused from then on. Ending follows a fixed order: cancel writes, stop and
 * join the worker, then hand the port over for closing.
 */
#include "tessary/serialconnection.h"

#include "tessary/bytefifo.h"
#include "tessary/constants.h"
#include "tessary/diag.h"
#include "tessary/error.h"
#include "tessary/ipsendprocess.h"
#include "tessary/serialport.h"
#include "tessary/serialreceiveprocess.h"
#include "tessary/threadsync.h"

#include <QDateTime>

namespace tessary {

SerialConnection::SerialConnection(const SerialSettings &settings, std::optional<double> timeout)
    : settings_(settings),
      timeout_(timeout),
      stall_limit_(IpSendProcess::SEND_STALL_LIMIT)
{
    auto port = std::make_shared<SerialPort>(settings);
    auto worker = std::make_shared<SerialReceiveProcess>(port, timeout);
    worker->connect_on_finished(relay_.context(), [](const QString &message) {
        diag(QStringLiteral("on_finished:") + message);
    });
    worker->connect_on_failed(relay_.context(), [this](std::exception_ptr failure) {
        diag(QStringLiteral("on_failed:") + QString::fromStdString(failure_message(failure)));
        // The first failure is kept and later ones are only logged, so the original cause is what
        // end_connection_quietly() returns.
        if (!error_)
            error_ = std::move(failure);
    });
    worker->connect_on_event(relay_.context(),
                             [this](const ConnectionEvent &event) { relay_.deliver(event); });
    // How the port opened, before anything its worker tells.
    ConnectionEvent opened;
    opened.kind = ConnectionEvent::Kind::PortChanged;
    opened.time_ms = wall_clock_ms();
    opened.port = port->status_at_open();
    relay_.deliver(opened);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        port_ = std::move(port);
        receiver_ = worker;
    }
    opened_ms_ = QDateTime::currentMSecsSinceEpoch();
    // Started last: the handlers are connected and both pointers are in place before the worker
    // can report anything.
    worker->start();
}

SerialConnection::~SerialConnection()
{
    // An exception that left a destructor would terminate the program, so a thrown failure is
    // reported just as a returned one is.
    try {
        if (std::exception_ptr failure = end_connection_quietly())
            report_unhandled_failure(failure);
    } catch (...) {
        report_unhandled_failure(std::current_exception());
    }
}

std::shared_ptr<SerialPort> SerialConnection::port() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return port_;
}

std::shared_ptr<SerialReceiveProcess> SerialConnection::receiver() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return receiver_;
}

SendOutcome SerialConnection::write_raw(const QByteArray &bytes, ClientId)
{
    // Cleared before the checks, so that a refused write counts 0 bytes instead of repeating the
    // previous write's count.
    last_sent_count_.store(0);
    if (cancelled_.load())
        return SendOutcome::Cancelled;
    // Held for the write: the port stays open until it returns, whatever ends meanwhile.
    const std::shared_ptr<SerialPort> held = port();
    if (!held || held->gone()) {
        diag("[tessary][01] Error:no socket");
        return SendOutcome::NoSocket;
    }
    // Stamped before the write, so a stalled or lost send moves the time too, while a refused one
    // does not.
    last_send_ms_.store(wall_clock_ms());
    qsizetype sent = 0;
    WriteEnd end = WriteEnd::Complete;
    try {
        end = held->write_all(bytes, sent, &cancel_wake_, stall_limit_);
    } catch (const SerialPortError &) {
        // sent is filled in by reference, so the count survives the exception.
        last_sent_count_.store(sent);
        return SendOutcome::Lost;
    }
    last_sent_count_.store(sent);
    switch (end) {
    case WriteEnd::Complete:
        return SendOutcome::Sent;
    case WriteEnd::Stalled:
        return SendOutcome::Stalled;
    case WriteEnd::Cancelled:
        break;
    }
    return SendOutcome::Cancelled;
}

ControlOutcome SerialConnection::control(const LineAction &action)
{
    if (cancelled_.load())
        return ControlOutcome::Cancelled;
    const std::shared_ptr<SerialPort> held = port();
    if (!held)
        return ControlOutcome::Gone;
    return held->apply(action, &cancel_wake_);
}

void SerialConnection::cancel_writes()
{
    // The flag turns away later calls; the signal wakes one that is already waiting. Both are
    // needed.
    cancelled_.store(true);
    cancel_wake_.signal();
}

bool SerialConnection::send_side_gone() const
{
    const std::shared_ptr<SerialPort> held = port();
    return !held || held->gone();
}

std::optional<qint64> SerialConnection::held_since_ms() const
{
    const std::shared_ptr<SerialReceiveProcess> worker = receiver();
    return worker ? worker->held_since_ms() : std::nullopt;
}

QByteArray SerialConnection::read()
{
    // The copy keeps the worker alive until this read returns, whatever end_connection does.
    if (const std::shared_ptr<SerialReceiveProcess> worker = receiver())
        return worker->read();
    // sizeof counts the closing NUL, which must not reach the reader: 22 - 1 gives the 21 bytes of
    // the text.
    return QByteArray(NO_CONNECTION, sizeof NO_CONNECTION - 1);
}

std::shared_ptr<ByteFifo> SerialConnection::received_queue()
{
    const std::shared_ptr<SerialReceiveProcess> worker = receiver();
    return worker ? worker->rd_queue : nullptr;
}

void SerialConnection::set_event_handler(std::function<void(const ConnectionEvent &)> handler)
{
    relay_.set_handler(std::move(handler));
}

void SerialConnection::deliver_signals_on(QThread *thread) { relay_.move_to(thread); }

std::exception_ptr SerialConnection::end_connection_quietly()
{
    // A write that still waits for room ends now.
    cancel_writes();
    std::shared_ptr<SerialReceiveProcess> worker = receiver();
    if (worker) {
        worker->close();
        // It never blocks but in poll(2), which the stop has woken: joined at once, so that
        // the port is never closed under one of its reads.
        worker->wait();
        observe_run_end(worker.get());
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // From here read() answers with the no-connection text; the local copy still gives
            // access to the queue below.
            receiver_.reset();
        }
        release_elsewhere(worker->rd_queue->take_all());
        worker.reset();
    }
    std::shared_ptr<SerialPort> ending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Moving leaves port_ null, so a second call finds nothing to close. A write under way
        // still holds its own copy.
        ending = std::move(port_);
    }
    close_elsewhere(std::move(ending));
    // Taking the failure out keeps the destructor from reporting one that a caller has already
    // received.
    return std::exchange(error_, nullptr);
}

} // namespace tessary
