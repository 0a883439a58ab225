/*
 * Runs the receiving side of a serial port on its own thread. Each turn of the loop waits for
 * input, a wake-up or a deadline, looks at the control lines if they are due, reads what has come
 * into the burst framer and hands over a burst whose time has come. A stop or a failed read ends
 * the loop; run() then drops the framer's remaining data and lets go of the port.
 */
#include "tessary/serialreceiveprocess.h"

#include "tessary/atscopeend.h"
#include "tessary/error.h"
#include "tessary/serialport.h"

#include <algorithm>

namespace tessary {

namespace {
using Clock = std::chrono::steady_clock;
} // namespace

// port_ is declared before status_ and lines_, so their initialisers read the member, not the
// moved-from parameter. Reordering the fields would break this.
SerialReceiveProcess::SerialReceiveProcess(std::shared_ptr<SerialPort> port,
                                           std::optional<double> timeout)
    : ReceiveWorker(/*interactive=*/false, timeout),
      port_(std::move(port)),
      status_(port_->status_at_open()),
      lines_(status_.has_lines ? std::optional<LineStates>(status_.lines) : std::nullopt)
{
}

// The thread is stopped here because it uses this class's own members, which are destroyed before
// the base class is.
SerialReceiveProcess::~SerialReceiveProcess() { stop_and_wait(); }

void SerialReceiveProcess::run()
{
    run_body([this] {
        // The port closes once its owner and this thread have let go, never under a read.
        const AtScopeEnd let_go([this] {
            framer_.drop();
            port_.reset();
        });
        serve();
    });
}

void SerialReceiveProcess::serve()
{
    for (;;) {
        if (must_stop.load())
            break;
        bool hung_up = false;
        const bool readable = wait_for_input(
            rd_queue_full(), earliest(framer_.next_due(), lines_.next_due()), hung_up);
        if (must_stop.load())
            break;
        watch_lines();
        if (readable) {
            try {
                read_available(hung_up);
            } catch (const SerialPortError &) {
                port_gone();
                return;
            }
        }
        framer_.flush_if_due();
    }
    emit thread_finished(QStringLiteral("[tessary][20] must_stop"));
}

bool SerialReceiveProcess::wait_for_input(bool held_back, std::optional<Clock::time_point> deadline,
                                          bool &hung_up)
{
    std::optional<std::chrono::nanoseconds> limit;
    // A deadline already past gives a wait of zero, not a negative one.
    if (deadline)
        limit = std::max(Clock::duration::zero(), *deadline - Clock::now());
    // While the queue is full the descriptor is not polled: waiting bytes would make poll return
    // at once, over and over.
    if (held_back) {
        wait_for_room(limit); // with room again, the port is looked at on the next turn
        return false;
    }
    const WaitResult ready = wait_readable(port_->descriptor(), &wake(), limit);
    if (ready.woken)
        wake().clear();
    hung_up = ready.hung_up;
    return ready.readable;
}

void SerialReceiveProcess::read_available(bool hung_up)
{
    framer_.about_to_read();
    const AtScopeEnd published([this] { framer_.publish_held(); });
    // The count is bounded so that a port that never pauses still lets the loop look at the lines
    // and the deadlines.
    for (int reads = 0; reads < READS_PER_WAKE; ++reads) {
        if (must_stop.load() || framer_.full() || rd_queue_full())
            return;
        const std::optional<int> count = framer_.read_stream(
            [this](QByteArray &buffer) { return port_->read_now(buffer, SOCKET_MAX_READ_NUM); });
        if (!count) {
            // A port that reports its end and has nothing more to read is gone.
            if (hung_up)
                port_->raise_gone("hung up");
            return;
        }
    }
}

void SerialReceiveProcess::watch_lines()
{
    const std::optional<LineStates> changed =
        lines_.look_if_due([this] { return port_->read_lines(); });
    if (!changed)
        return;
    status_.lines = *changed;
    ConnectionEvent event;
    event.kind = ConnectionEvent::Kind::PortChanged;
    event.port = status_;
    report_event(event);
}

void SerialReceiveProcess::port_gone()
{
    // This must be called from inside a catch block, since current_exception() is null elsewhere.
    const std::exception_ptr failure = std::current_exception();
    framer_.flush_whole();
    // After the stop the port is being closed by its owner: nothing to report.
    if (must_stop.load()) {
        emit thread_finished(QStringLiteral("[tessary][20] must_stop"));
        return;
    }
    report_failure("00", failure);
    report_event(ConnectionEvent::Kind::Failed, PeerAddress(),
                 QString::fromStdString(failure_message(failure)));
}

} // namespace tessary
