// The window's Connect, Disconnect, Send and close flows: the calls into the connection
// engine and the read poller.
//
// A flow that may wait on the network (the set-up of a connection, a send) runs its
// blocking part on a FlowThread while the GUI thread goes on; its end comes back to the GUI
// thread as the thread's finished signal. Only one flow runs at a time: a Connect,
// Disconnect or close that arrives meanwhile waits in `deferred` until the flow has ended,
// and a Send is refused with a word in the status bar. A Disconnect or close that arrives
// while a Connect is still setting up cancels that set-up instead of waiting for it.

#include "session/hexparse.h"
#include "session/messages.h"
#include "shell/excepthook.h"
#include "tandrel/historyrecall.h"
#include "tandrel/mainwindow.h"

#include "tessary/connectcontrol.h"
#include "tessary/constants.h"
#include "tessary/createconnections.h"
#include "tessary/diag.h"
#include "tessary/error.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStatusBar>
#include <QTimer>

#include <mutex>

namespace tandrel {

namespace {

using messages::text;

// Runs one flow; whatever it does not handle goes to the failure report, and the event loop
// goes on without it ever seeing the failure.
template <typename Flow>
void report_failures(Flow &&flow)
{
    try {
        flow();
    } catch (...) {
        excepthook(std::current_exception());
    }
}

// A line ending as the diagnostic line shows it: between single quotes, CR and LF as \r, \n.
QString visible_eol(const QString &eol)
{
    QString shown = eol;
    shown.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    shown.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return QLatin1Char('\'') + shown + QLatin1Char('\'');
}

QString endpoint_line(const std::optional<QString> &endpoint)
{
    return endpoint.value_or(QStringLiteral("None"));
}

QString connect_alert(const std::exception &failure, const char *question1, const char *question2)
{
    return text(messages::ALERT_CONNECT_FAILED)
        .arg(QString::fromUtf8(failure.what()), text(question1), text(question2));
}

bool is_server(const QString &mode)
{
    return mode == QLatin1String(messages::TCPS) || mode == QLatin1String(messages::UDPS);
}

} // namespace

// What a Connect's set-up builds on its thread. The connection is handed over under the
// lock, so a cancel never races with the hand-over: a cancelled set-up ends what it built
// on its own thread, where the connection's signals still live.
struct Window::SetUp {
    QString mode;
    std::optional<QString> remote;
    std::optional<QString> local;
    std::shared_ptr<tessary::ConnectControl> control =
        std::make_shared<tessary::ConnectControl>(CONNECT_TIME_LIMIT);

    void build(QThread *gui)
    {
        const tessary::ConnectScope scope(control);
        auto made = std::make_shared<tessary::CreateConnections>(mode, remote, local,
                                                                 /*interactive=*/false);
        std::lock_guard<std::mutex> lock(mutex);
        if (cancelled)
            return; // ends here, quietly
        made->deliver_signals_on(gui);
        connection = std::move(made);
    }

    // On the GUI thread: what was built, or null.
    std::shared_ptr<tessary::CreateConnections> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(connection);
    }

    // On the GUI thread: stops the set-up; returns a connection it had already handed over.
    std::shared_ptr<tessary::CreateConnections> cancel()
    {
        control->abort();
        std::lock_guard<std::mutex> lock(mutex);
        cancelled = true;
        return std::move(connection);
    }

private:
    std::mutex mutex;
    bool cancelled = false;
    std::shared_ptr<tessary::CreateConnections> connection;
};

struct Window::SendJob {
    QString text; // as typed, kept for recall once sent
    int size = 0;
    tessary::SendOutcome outcome = tessary::SendOutcome::NoSocket;
};

Window::~Window()
{
    receiving = false;
    if (set_up)
        cancel_set_up();
    sending.reset(); // waits: the connection must outlive the send
    if (connection) {
        try {
            connection->end_connection();
        } catch (...) {
            // The window is going away; there is no one left to show the failure to.
        }
        connection = nullptr;
    }
    if (read_device) {
        read_device->close();
        read_device = nullptr;
    }
    const QDeadlineTimer deadline(SET_UP_JOIN_MS);
    for (auto &thread : retired)
        FlowThread::abandon(thread.release(),
                            static_cast<unsigned long>(qMax<qint64>(0, deadline.remainingTime())));
}

bool Window::flow_running() const
{
    return flow == FlowState::Connecting || flow == FlowState::Disconnecting
        || flow == FlowState::Sending;
}

void Window::defer(std::function<void()> request)
{
    deferred.push_back(std::move(request));
    show_transient(text(messages::STATUS_WAITING));
}

void Window::run_deferred()
{
    // From the event loop, never from inside the flow that has just ended.
    QTimer::singleShot(0, this, [this] {
        while (!flow_running() && !deferred.empty()) {
            std::function<void()> request = std::move(deferred.front());
            deferred.pop_front();
            request();
        }
    });
}

void Window::end_flow(FlowState state)
{
    flow = state;
    if (state == FlowState::Connected)
        show_status(connected_text);
    else
        show_status(text(messages::STATUS_NOT_CONNECTED));
    if (!deferred.empty())
        run_deferred();
}

void Window::connect_callback()
{
    if (flow_running()) {
        defer([this] { connect_callback(); });
        return;
    }
    // Only from the idle state: a Connect that waited for another flow may find a
    // connection that has come meanwhile.
    if (flow != FlowState::Idle)
        return;
    report_failures([this] { begin_connect(); });
}

void Window::begin_connect()
{
    show_widgets(false);
    // What the last connection left in hex is written out; this one's dump starts at 0.
    flush_hex();
    close_hex_section();
    counters.reset();
    show_counters();
    const int mode_id = mode_buttons->get_selected();
    const QString mode = text(messages::MODE_NAMES.at(mode_id));
    eol = text(messages::EOL_NAMES.at(eol_buttons->get_selected()));

    tessary::diag(QStringLiteral("mode:") + mode);
    tessary::diag(QStringLiteral("eol:") + visible_eol(*eol));
    tessary::diag(endpoint_line(local_host->get_host()));
    tessary::diag(endpoint_line(remote_host->get_host()));

    auto job = std::make_shared<SetUp>();
    job->mode = mode;
    job->remote = remote_host->get_host();
    job->local = local_host->get_host();
    const QString where = is_server(mode)
        ? text(messages::STATUS_ON).arg(job->local.value_or(QString()))
        : text(messages::STATUS_TO).arg(job->remote.value_or(QString()));
    const QString label = text(messages::MODE_LABELS.at(mode_id));
    connected_text = text(messages::STATUS_CONNECTED).arg(label, where);

    flow = FlowState::Connecting;
    show_status(text(messages::STATUS_CONNECTING).arg(label, where));
    QThread *gui = thread();
    set_up_job = job;
    set_up = std::make_unique<FlowThread>([job, gui] { job->build(gui); });
    FlowThread *started = set_up.get();
    connect(started, &QThread::finished, this, [this, started] { set_up_finished(started); });
    set_up->start();
}

void Window::set_up_finished(FlowThread *thread)
{
    if (thread != set_up.get()) {
        retire_finished(thread);
        return;
    }
    set_up->wait();
    const std::exception_ptr failure = set_up->failure();
    set_up.reset();
    std::shared_ptr<SetUp> job = std::exchange(set_up_job, nullptr);
    std::shared_ptr<tessary::CreateConnections> made = job->take();
    if (!made) {
        connect_failed(failure);
        return;
    }
    report_failures([&] {
        connection = std::move(made);
        start_read_device();
    });
    end_flow(connection ? FlowState::Connected : FlowState::FailedConnect);
}

// The two failures of a TCP client's connect get an alert, in the connected look, and then
// the programmatic Disconnect; every other failure goes to the failure report and leaves the
// failed-connect state.
void Window::connect_failed(const std::exception_ptr &failure)
{
    if (!failure) {
        end_flow(FlowState::FailedConnect);
        return;
    }
    QString alert;
    try {
        std::rethrow_exception(failure);
    } catch (const tessary::TimeoutError &e) {
        alert = connect_alert(e, messages::ALERT_TIMED_OUT_1, messages::ALERT_TIMED_OUT_2);
    } catch (const tessary::ConnectionRefusedError &e) {
        alert = connect_alert(e, messages::ALERT_REFUSED_1, messages::ALERT_REFUSED_2);
    } catch (...) {
    }
    if (alert.isEmpty()) {
        end_flow(FlowState::FailedConnect);
        excepthook(failure);
        return;
    }
    // The Connect flow lasts until the alert has been dismissed.
    report_failures([&] { show_alert(alert); });
    end_flow(FlowState::FailedConnect);
    connect_buttons->click_disconnect();
}

void Window::cancel_set_up()
{
    std::shared_ptr<tessary::CreateConnections> late = std::exchange(set_up_job, nullptr)->cancel();
    retired.push_back(std::move(set_up));
    flow = FlowState::FailedConnect;
    if (late) {
        try {
            late->end_connection();
        } catch (...) {
            // Never shown to the operator, who has given up on this connection.
        }
    }
}

void Window::retire_finished(FlowThread *thread)
{
    for (auto it = retired.begin(); it != retired.end(); ++it) {
        if (it->get() == thread) {
            retired.erase(it); // joins the thread, which has just ended
            return;
        }
    }
}

void Window::start_read_device()
{
    read_device = std::make_unique<DeviceReadProcess>(connection);
    connect(read_device.get(), DeviceReadProcess::get_signal(), this, &Window::show_received);
    connect(read_device.get(), DeviceReadProcess::get_raw_signal(), this,
            [this](const QByteArray &bytes) {
                if (!receiving && bytes == tessary::NO_CONNECTION)
                    return;
                show_raw(bytes);
            });
    connect(read_device.get(), DeviceReadProcess::get_dropped_signal(), this,
            [this](qint64 size) { count_received(size); });
    read_device->set_raw(hex_view_action->isChecked());
    receiving = true;
    read_device->start();
}

void Window::show_received(const QString &data)
{
    if (!receiving && data == QLatin1String(tessary::NO_CONNECTION))
        return;
    // Text that follows a hex dump starts below it, after the bytes gathered for it.
    flush_hex();
    close_hex_section();
    count_received(data.toUtf8().size());
    read(data);
}

void Window::disconnect_callback()
{
    if (set_up)
        cancel_set_up();
    if (flow_running()) {
        defer([this] { disconnect_callback(); });
        return;
    }
    flow = FlowState::Disconnecting;
    std::exception_ptr failure;
    try {
        close_connection();
    } catch (...) {
        failure = std::current_exception();
    }
    end_flow(FlowState::Idle);
    if (failure)
        excepthook(failure);
}

void Window::close_connection()
{
    show_widgets(true);
    receiving = false;
    std::exception_ptr stored_failure;
    if (connection) {
        try {
            connection->end_connection();
        } catch (...) {
            stored_failure = std::current_exception();
        }
        connection = nullptr;
    }
    if (read_device) {
        read_device->close();
        read_device = nullptr;
    }
    // Reported only now, with the connection and its poller let go of.
    if (stored_failure)
        std::rethrow_exception(stored_failure);
}

void Window::clicked_send()
{
    report_failures([this] { write(tx_text->text()); });
}

void Window::write(const QString &data)
{
    if (flow_running()) {
        show_transient(text(flow == FlowState::Sending ? messages::STATUS_NOT_SENT_BUSY
                                : flow == FlowState::Connecting
                                ? messages::STATUS_NOT_SENT_CONNECTING
                                : messages::STATUS_NOT_SENT_NOT_CONNECTED));
        return;
    }
    // After a failed Connect there is no connection: nothing to send to.
    if (!connection) {
        show_transient(text(messages::STATUS_NOT_SENT_NOT_CONNECTED));
        return;
    }
    // A client whose peer has reset it can never send again: no wait for a hand-over.
    if (connection->send_side_gone()) {
        show_transient(text(messages::STATUS_NOT_SENT_GONE));
        return;
    }
    std::optional<QByteArray> bytes;
    if (hex_send_action->isChecked()) {
        // Hex that does not parse sends nothing; the text stays in the line to be mended.
        HexParseResult parsed = parse_hex_bytes(data);
        if (!parsed.bytes) {
            show_transient(text(messages::STATUS_NOT_SENT_NOT_HEX).arg(parsed.reason));
            return;
        }
        bytes = *parsed.bytes + eol.value_or(QString()).toUtf8();
    }
    const QString payload = data + eol.value_or(QString());
    auto job = std::make_shared<SendJob>();
    job->text = data;
    job->size = bytes ? bytes->size() : payload.toUtf8().size();
    if (!connection->sender()->has_socket())
        show_transient(text(messages::STATUS_SENDING));
    flow = FlowState::Sending;
    send_job = job;
    // The connection outlives the send: Disconnect and close wait for this flow to end.
    tessary::CreateConnections *target = connection.get();
    if (bytes) {
        // The connection sends text; these bytes go out as they are.
        sending = std::make_unique<FlowThread>(
            [target, raw = *bytes, job] { job->outcome = target->write_raw(raw); });
    } else {
        sending = std::make_unique<FlowThread>(
            [target, payload, job] { job->outcome = target->write(payload); });
    }
    connect(sending.get(), &QThread::finished, this, &Window::send_finished);
    sending->start();
}

void Window::send_finished()
{
    if (!sending)
        return;
    sending->wait();
    const std::exception_ptr failure = sending->failure();
    sending.reset();
    const std::shared_ptr<SendJob> job = std::exchange(send_job, nullptr);
    end_flow(FlowState::Connected);
    if (failure) {
        excepthook(failure);
        return;
    }
    switch (job->outcome) {
    case tessary::SendOutcome::Sent:
        counters.add_sent(job->size);
        show_counters();
        send_history->record(job->text);
        show_transient(text(messages::STATUS_SENT).arg(job->size));
        break;
    case tessary::SendOutcome::Lost:
        show_transient(text(messages::STATUS_NOT_SENT_RESET));
        break;
    case tessary::SendOutcome::NoSocket:
        show_transient(text(connection->send_side_gone() ? messages::STATUS_NOT_SENT_GONE
                                                         : messages::STATUS_NOT_SENT_NO_CLIENT));
        break;
    }
}

void Window::closeEvent(QCloseEvent *event)
{
    if (set_up)
        cancel_set_up();
    if (flow_running()) {
        // Closed once the running flow has ended.
        event->ignore();
        if (!close_deferred) {
            close_deferred = true;
            defer([this] {
                close_deferred = false;
                close();
            });
        }
        return;
    }
    disconnect_callback();
    QMainWindow::closeEvent(event);
}

void Window::show_status(const QString &message)
{
    if (status_label)
        status_label->setText(message);
}

void Window::show_transient(const QString &message)
{
    statusBar()->showMessage(message, messages::STATUS_MESSAGE_MS);
}

} // namespace tandrel
