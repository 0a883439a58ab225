#include "session/session.h"

#include "session/capturefile.h"
#include "session/devicereadprocess.h"
#include "session/flowthread.h"

#include "tessary/connectcontrol.h"
#include "tessary/constants.h"
#include "tessary/createconnections.h"
#include "tessary/diag.h"
#include "tessary/endpoint.h"
#include "tessary/error.h"
#include "tessary/threadsync.h"
#include "tessary/utf8.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace tandrel {

namespace {

using tessary::CreateConnections;

qint64 now_ms() { return QDateTime::currentMSecsSinceEpoch(); }

bool is_mode(const QString &mode, const char *code) { return mode == QLatin1String(code); }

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

// The remote endpoint as a peer address, when it is usable.
std::optional<tessary::PeerAddress> usable_peer(const std::optional<QString> &endpoint)
{
    const tessary::Endpoint parsed = tessary::parse_endpoint(endpoint);
    if (!tessary::usable(parsed) || *parsed.port < 0 || *parsed.port > 65535)
        return std::nullopt;
    return tessary::PeerAddress{*parsed.host, static_cast<int>(*parsed.port)};
}

// How the device side stands right after a Connect: servers wait for their first client
// (TCP) or sender (UDP without a fixed peer); everyone else knows whom they talk to.
PeerStatus first_peer_status(const SessionSettings &settings)
{
    PeerStatus status;
    const bool tcp_server = is_mode(settings.mode, tessary::TCPS);
    const bool udp_server = is_mode(settings.mode, tessary::UDPS);
    status.peer = usable_peer(settings.remote);
    if (tcp_server || (udp_server && !status.peer)) {
        status.link = PeerStatus::Link::WaitingFor;
        status.peer.reset();
    }
    return status;
}

void register_types()
{
    static const bool done = [] {
        qRegisterMetaType<TranscriptEntries>("tandrel::TranscriptEntries");
        qRegisterMetaType<SendReport>("tandrel::SendReport");
        qRegisterMetaType<PeerStatus>("tandrel::PeerStatus");
        qRegisterMetaType<RepeatStatus>("tandrel::RepeatStatus");
        qRegisterMetaType<CaptureStatus>("tandrel::CaptureStatus");
        qRegisterMetaType<std::exception_ptr>("std::exception_ptr");
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace

// What a Connect's set-up builds on its thread. The connection is handed over under the
// lock, so a cancel never races with the hand-over: a cancelled set-up ends what it built
// on its own thread, where the connection's signals still live.
struct Session::SetUp {
    explicit SetUp(SessionSettings settings)
        : settings(std::move(settings)),
          control(std::make_shared<tessary::ConnectControl>(this->settings.connect_limit))
    {
    }

    const SessionSettings settings;
    const std::shared_ptr<tessary::ConnectControl> control;

    void build(QThread *owner)
    {
        const tessary::ConnectScope scope(control);
        auto made = std::make_shared<CreateConnections>(
            settings.mode, settings.remote, settings.local, /*interactive=*/false,
            /*udp_broadcast=*/false, /*is_bytes=*/false, /*timeout=*/std::nullopt,
            settings.bind_client);
        std::lock_guard<std::mutex> lock(mutex);
        if (cancelled)
            return; // ends here, quietly
        made->deliver_signals_on(owner);
        connection = std::move(made);
    }

    // On the owner's thread: what was built, or null.
    std::shared_ptr<CreateConnections> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(connection);
    }

    // On the owner's thread: stops the set-up; returns a connection it had already handed over.
    std::shared_ptr<CreateConnections> cancel()
    {
        control->abort();
        std::lock_guard<std::mutex> lock(mutex);
        cancelled = true;
        return std::move(connection);
    }

private:
    std::mutex mutex;
    bool cancelled = false;
    std::shared_ptr<CreateConnections> connection;
};

Session::Session(QObject *parent) : QObject(parent)
{
    register_types();
    answer_clock_.start();
    repeat_timer_.setTimerType(Qt::PreciseTimer);
    connect(&repeat_timer_, &QTimer::timeout, this, [this] { repeat_once(); });
}

Session::~Session()
{
    if (set_up_)
        cancel_set_up();
    std::exception_ptr ignored; // no one is left to show it to
    stop_connection(ignored);
    const QDeadlineTimer deadline(SET_UP_JOIN_MS);
    for (auto &thread : retired_)
        FlowThread::abandon(thread.release(),
                            static_cast<unsigned long>(qMax<qint64>(0, deadline.remainingTime())));
}

// --- state ---------------------------------------------------------------------------------

namespace {

bool allowed(Session::State from, Session::State to)
{
    using S = Session::State;
    switch (from) {
    case S::Idle:
        return to == S::Connecting || to == S::Closed;
    case S::Connecting:
        return to == S::Connected || to == S::FailedConnect || to == S::Disconnecting;
    case S::Connected:
    case S::FailedConnect:
        return to == S::Disconnecting;
    case S::Disconnecting:
        return to == S::Idle;
    case S::Closed:
        return false;
    }
    return false;
}

} // namespace

void Session::move_to(State next)
{
    if (!allowed(state_, next))
        throw std::logic_error("session: no way from state " + std::to_string(int(state_)) + " to "
                               + std::to_string(int(next)));
    state_ = next;
    if (next != State::Connected && repeat_.running)
        end_repeat(SendVerdict::NotConnected);
    emit state_changed(next);
}

bool Session::flow_running() const { return state_ == State::Disconnecting; }

bool Session::wants_connection() const
{
    if (close_requested_ || state_ == State::Closed)
        return false;
    if (!requests_.empty())
        return requests_.back().kind == RequestKind::Connect;
    return state_ == State::Connecting || state_ == State::Connected
        || state_ == State::FailedConnect;
}

bool Session::sending() const { return !sends_in_flight_.empty(); }

// --- requests --------------------------------------------------------------------------------

void Session::queue(Request request)
{
    // A Disconnect takes back the Connect that waits before it.
    if (request.kind == RequestKind::Disconnect && !requests_.empty()
        && requests_.back().kind == RequestKind::Connect)
        requests_.pop_back();
    else
        requests_.push_back(std::move(request));
    emit requests_changed();
}

void Session::run_requests_later()
{
    if (requests_scheduled_ || requests_.empty())
        return;
    // From the event loop, never from inside the flow that has just ended.
    requests_scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        requests_scheduled_ = false;
        run_requests();
    });
}

void Session::run_requests()
{
    while (!flow_running() && !requests_.empty()) {
        Request request = std::move(requests_.front());
        requests_.pop_front();
        emit requests_changed();
        if (request.kind == RequestKind::Connect)
            run_connect(request.settings);
        else
            run_disconnect();
    }
}

void Session::connect_to(const SessionSettings &settings)
{
    if (close_requested_ || state_ == State::Closed)
        return; // after a close nothing starts
    if (flow_running() || !requests_.empty())
        queue({RequestKind::Connect, settings});
    else
        run_connect(settings);
}

void Session::run_connect(const SessionSettings &settings)
{
    // Only from Idle: a connection (or a failed Connect) is ended by Disconnect first.
    if (state_ == State::Idle)
        begin_connect(settings);
}

void Session::disconnect_from()
{
    if (close_requested_ || state_ == State::Closed)
        return;
    if (flow_running() || !requests_.empty())
        queue({RequestKind::Disconnect, {}});
    else
        run_disconnect();
}

void Session::run_disconnect()
{
    if (state_ != State::Idle)
        begin_disconnect();
}

void Session::close()
{
    if (close_requested_ || state_ == State::Closed)
        return;
    close_requested_ = true;
    requests_.clear();
    emit requests_changed();
    if (state_ == State::Idle)
        finish_close();
    else if (state_ != State::Disconnecting)
        begin_disconnect();
    // A Disconnect under way closes the session when it ends.
}

void Session::finish_close()
{
    move_to(State::Closed);
    emit closed();
}

// --- Connect ---------------------------------------------------------------------------------

void Session::begin_connect(const SessionSettings &settings)
{
    settings_ = settings;
    eol_ = settings.eol;
    counters_.reset();
    emit counters_changed(counters_);
    store_.clear();
    answers_.reset_counts();
    ++connection_number_;
    set_peer(first_peer_status(settings));

    tessary::diag(QStringLiteral("mode:") + settings.mode);
    tessary::diag(QStringLiteral("eol:") + visible_eol(settings.eol));
    tessary::diag(endpoint_line(settings.local));
    tessary::diag(endpoint_line(settings.remote));

    auto job = std::make_shared<SetUp>(settings);
    set_up_job_ = job;
    QThread *owner = thread();
    set_up_ = std::make_unique<FlowThread>([job, owner] { job->build(owner); });
    FlowThread *started = set_up_.get();
    connect(started, &QThread::finished, this, [this, started] { set_up_finished(started); });
    move_to(State::Connecting);
    set_up_->start();
}

void Session::set_up_finished(FlowThread *thread)
{
    if (thread != set_up_.get()) {
        retire_finished(thread);
        return;
    }
    set_up_->wait();
    const std::exception_ptr failure = set_up_->failure();
    set_up_.reset();
    std::shared_ptr<CreateConnections> made = std::exchange(set_up_job_, nullptr)->take();
    if (!made) {
        move_to(State::FailedConnect);
        emit set_up_failed(failure);
        return;
    }
    std::exception_ptr start_failure;
    try {
        connection_ = std::move(made);
        start_reading();
    } catch (...) {
        start_failure = std::current_exception();
    }
    if (start_failure) {
        std::exception_ptr ignored;
        stop_connection(ignored);
        move_to(State::FailedConnect);
        emit set_up_failed(start_failure);
        return;
    }
    move_to(State::Connected);
}

void Session::start_reading()
{
    connection_->set_event_handler(
        [this](const tessary::ConnectionEvent &event) { on_connection_event(event); });
    sender_ = std::make_unique<SendWorker>(connection_);
    connect(sender_.get(), &SendWorker::job_started, this, [this](quint64 id, bool waiting) {
        if (waiting)
            emit send_waiting_for_client(id);
    });
    // The worker may be gone by the time its last report arrives (a Disconnect processes
    // events while the connection ends): the report still counts, the hand-over was joined.
    connect(sender_.get(), &SendWorker::job_done, this,
            [this, worker = QPointer<SendWorker>(sender_.get())](const SendDone &done) {
                if (worker)
                    worker->observe_hand_over();
                on_send_done(done);
            });
    connect(sender_.get(), &SendWorker::idle, this, [this] {
        if (state_ == State::Disconnecting && sender_ && !sender_->busy())
            finish_disconnect();
    });
    sender_->start();

    read_device_ = std::make_unique<DeviceReadProcess>(connection_);
    connect(read_device_.get(), DeviceReadProcess::get_entries_signal(), this,
            [this, poller = QPointer<DeviceReadProcess>(read_device_.get())](
                const TranscriptEntries &entries) {
                if (poller)
                    poller->observe_hand_over();
                on_received(entries);
            });
    read_device_->start();
}

void Session::cancel_set_up()
{
    std::shared_ptr<CreateConnections> late = std::exchange(set_up_job_, nullptr)->cancel();
    retired_.push_back(std::move(set_up_));
    if (late) {
        try {
            late->end_connection();
        } catch (...) {
            // Never shown: the operator has given up on this connection.
        }
    }
}

void Session::retire_finished(FlowThread *thread)
{
    const auto found = std::find_if(retired_.begin(), retired_.end(),
                                    [thread](const auto &held) { return held.get() == thread; });
    if (found != retired_.end())
        retired_.erase(found); // joins the thread, which has just ended
}

// --- Disconnect ------------------------------------------------------------------------------

void Session::begin_disconnect()
{
    // Disconnecting first: ending a set-up's late connection processes events, and a request
    // met there waits for this flow instead of finding the session still connecting.
    const bool setting_up = state_ == State::Connecting;
    move_to(State::Disconnecting);
    if (setting_up)
        cancel_set_up();
    if (sender_ && sender_->busy()) {
        // The sends end first (a wait for a client is cut short); the rest follows when the
        // sender says it is idle. A send given up before it started leaves nothing to wait for.
        sender_->cancel();
        if (sender_->busy())
            return;
    }
    finish_disconnect();
}

void Session::finish_disconnect()
{
    ++connection_number_; // answers still on their way are not sent
    std::exception_ptr stored_failure;
    stop_connection(stored_failure);
    move_to(State::Idle);
    // Reported only now, with the connection and its read side let go of.
    if (stored_failure)
        emit failed(stored_failure);
    if (close_requested_)
        finish_close();
    else
        run_requests_later();
}

void Session::stop_connection(std::exception_ptr &stored_failure)
{
    sender_.reset(); // idle by now, or cut short: the connection must outlive its writes
    sends_in_flight_.clear();
    release_held();
    if (connection_) {
        try {
            connection_->end_connection();
        } catch (...) {
            stored_failure = std::current_exception();
        }
        connection_ = nullptr;
    }
    if (read_device_) {
        read_device_->close();
        read_device_.reset();
    }
}

// --- Send ------------------------------------------------------------------------------------

quint64 Session::send_text(const QString &text, SendOrigin origin, const QString &shown)
{
    SendJob job;
    job.origin = origin;
    job.text = text + eol_.value_or(QString());
    job.shown = shown;
    return submit(std::move(job));
}

quint64 Session::send_bytes(const QByteArray &bytes, SendOrigin origin, const QString &shown)
{
    SendJob job;
    job.origin = origin;
    job.raw = bytes;
    job.shown = shown;
    return submit(std::move(job));
}

std::optional<SendVerdict> Session::why_not_sendable() const
{
    if (state_ == State::Connecting)
        return SendVerdict::StillConnecting;
    if (state_ != State::Connected || !connection_ || !sender_)
        return SendVerdict::NotConnected;
    const bool tcp_server = is_mode(settings_.mode, tessary::TCPS);
    switch (peer_.link) {
    case PeerStatus::Link::Closed:
        // A TCP server serves no further client after its client closed in order.
        return SendVerdict::DeviceClosed;
    case PeerStatus::Link::Reset:
        // A TCP server goes on to its next client; a client's connection is gone.
        if (!tcp_server)
            return SendVerdict::DeviceReset;
        break;
    case PeerStatus::Link::Open:
    case PeerStatus::Link::WaitingFor:
        break;
    }
    if (connection_->send_side_gone())
        return SendVerdict::DeviceReset;
    return std::nullopt;
}

quint64 Session::submit(SendJob job)
{
    job.id = next_send_id_++;
    if (const std::optional<SendVerdict> refused = why_not_sendable()) {
        refuse(job, *refused);
        return job.id;
    }
    const quint64 id = job.id;
    const InFlight in_flight{id, now_ms()};
    if (!sender_->submit(job)) {
        refuse(job, SendVerdict::QueueFull);
        return id;
    }
    sends_in_flight_.push_back(in_flight);
    return id;
}

void Session::refuse(const SendJob &job, SendVerdict verdict)
{
    SendReport report;
    report.id = job.id;
    report.origin = job.origin;
    report.verdict = verdict;
    report.size = job.size();
    report.shown = job.shown;
    emit send_finished(report);
    if (job.origin == SendOrigin::Repeat && repeat_.running)
        end_repeat(verdict);
}

namespace {

SendVerdict verdict_of(tessary::SendOutcome outcome, bool send_side_gone)
{
    switch (outcome) {
    case tessary::SendOutcome::Sent:
        return SendVerdict::Sent;
    case tessary::SendOutcome::Lost:
        return SendVerdict::Lost;
    case tessary::SendOutcome::Cancelled:
        return SendVerdict::Cancelled;
    case tessary::SendOutcome::NoSocket:
        break;
    }
    return send_side_gone ? SendVerdict::DeviceReset : SendVerdict::NoClient;
}

} // namespace

void Session::on_send_done(const SendDone &done)
{
    const auto found = std::find_if(sends_in_flight_.begin(), sends_in_flight_.end(),
                                    [&done](const InFlight &f) { return f.id == done.job.id; });
    if (found != sends_in_flight_.end())
        sends_in_flight_.erase(found);

    SendReport report;
    report.id = done.job.id;
    report.origin = done.job.origin;
    report.size = done.job.size();
    report.shown = done.job.shown;
    if (done.failure) {
        report.verdict = SendVerdict::Failed;
    } else {
        report.verdict = verdict_of(done.outcome, connection_ && connection_->send_side_gone());
    }
    if (report.verdict == SendVerdict::Sent) {
        counters_.add_sent(done.bytes.size());
        emit counters_changed(counters_);
        record_sent(done);
    } else if (report.verdict == SendVerdict::Lost && !is_mode(settings_.mode, tessary::TCPS)) {
        set_peer({PeerStatus::Link::Reset, peer_.peer, QString()});
    }
    release_held();
    emit send_finished(report);
    if (repeat_in_flight_ == report.id)
        repeat_done(report);
    if (done.failure)
        emit failed(done.failure);
}

// --- Repeat ----------------------------------------------------------------------------------

void Session::start_repeat(const RepeatRequest &request)
{
    stop_repeat();
    if (state_ != State::Connected)
        return;
    repeat_request_ = request;
    repeat_ = RepeatStatus{true, 0, request.count, SendVerdict::Sent};
    emit repeat_changed(repeat_);
    repeat_timer_.start(
        std::max<std::chrono::milliseconds>(request.interval, std::chrono::milliseconds(1)));
    repeat_once();
}

void Session::stop_repeat()
{
    if (repeat_.running)
        end_repeat(SendVerdict::Sent);
}

void Session::end_repeat(SendVerdict why)
{
    repeat_timer_.stop();
    repeat_in_flight_.reset();
    repeat_.running = false;
    repeat_.stopped_by = why;
    emit repeat_changed(repeat_);
}

void Session::repeat_once()
{
    // A send that has not gone yet is not piled on: this turn is left out.
    if (!repeat_.running || repeat_in_flight_)
        return;
    const quint64 id = repeat_request_.text
        ? send_text(*repeat_request_.text, SendOrigin::Repeat, repeat_request_.shown)
        : send_bytes(repeat_request_.bytes, SendOrigin::Repeat, repeat_request_.shown);
    // A refusal has already been reported, and has ended the repeat.
    if (repeat_.running)
        repeat_in_flight_ = id;
}

void Session::repeat_done(const SendReport &report)
{
    repeat_in_flight_.reset();
    if (report.verdict != SendVerdict::Sent) {
        end_repeat(report.verdict);
        return;
    }
    ++repeat_.sent;
    emit repeat_changed(repeat_);
    if (repeat_.count && repeat_.sent >= *repeat_.count)
        end_repeat(SendVerdict::Sent);
}

// --- received data and the transcript --------------------------------------------------------

void Session::on_received(TranscriptEntries entries)
{
    // Once this batch has been dealt with, however that ends, the poller may take the next.
    // (The poller may have gone meanwhile, in a Disconnect met while it was dealt with.)
    struct Taken {
        const Session &session;
        DeviceReadProcess *poller;
        ~Taken()
        {
            if (poller && session.read_device_.get() == poller)
                poller->entries_taken();
        }
    } taken{*this, read_device_.get()};
    // Once the connection is being ended, a poller may read the engine's no-connection text:
    // it is not the device's.
    if (state_ != State::Connected && entries.size() == 1
        && entries.front().bytes == tessary::NO_CONNECTION)
        return;
    qint64 size = 0;
    for (const TranscriptEntry &entry : entries) {
        size += entry.bytes.size();
        if (!entry.text)
            emit undecodable_received(entry.bytes.size());
    }
    counters_.add_received(size);
    emit counters_changed(counters_);
    record_received(std::move(entries));
}

void Session::record_received(TranscriptEntries entries)
{
    if (sends_in_flight_.empty() && held_received_.isEmpty()) {
        append_transcript(entries);
        return;
    }
    held_received_ += entries;
    release_held();
}

void Session::record_sent(const SendDone &done)
{
    // What was received before these bytes went out comes first.
    TranscriptEntries before;
    while (!held_received_.isEmpty() && held_received_.front().time_ms < done.sent_at_ms)
        before.append(held_received_.takeFirst());
    TranscriptEntry sent;
    sent.time_ms = done.sent_at_ms;
    sent.direction = Direction::Sent;
    sent.bytes = done.bytes;
    sent.text = done.job.text;
    if (!sent.text) {
        try {
            sent.text = tessary::decode_utf8_strict(done.bytes);
        } catch (const tessary::DecodeError &) {
            // Bytes that are not text: shown in hex only.
        }
    }
    sent.origin = done.job.origin;
    before.append(sent);
    append_transcript(before);
}

void Session::release_held()
{
    TranscriptEntries ready;
    while (!held_received_.isEmpty()
           && (sends_in_flight_.empty()
               || held_received_.front().time_ms < sends_in_flight_.front().submitted_ms))
        ready.append(held_received_.takeFirst());
    if (!ready.isEmpty())
        append_transcript(ready);
}

void Session::append_transcript(const TranscriptEntries &entries)
{
    store_.append(entries);
    capture(entries);
    emit transcript_appended(entries);
    answer(entries);
}

// --- capture ---------------------------------------------------------------------------------

bool Session::start_capture(const QString &path, QString *error)
{
    stop_capture();
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error)
            *error = file->errorString();
        return false;
    }
    // A new file, not a device or pipe, starts with a few lines for whoever reads it.
    if (file->size() == 0 && QFileInfo(path).isFile()) {
        const QByteArray header = capture_header(
            {QStringLiteral("started %1").arg(QDateTime::currentDateTime().toString(Qt::ISODate))});
        if (file->write(header) != header.size() || !file->flush()) {
            if (error)
                *error = file->errorString();
            return false;
        }
    }
    capture_file_ = std::move(file);
    capture_ = CaptureStatus{true, path, 0, QString()};
    emit capture_changed(capture_);
    return true;
}

void Session::stop_capture()
{
    if (!capture_file_)
        return;
    capture_file_.reset();
    capture_.running = false;
    emit capture_changed(capture_);
}

void Session::capture(const TranscriptEntries &entries)
{
    if (!capture_file_)
        return;
    QByteArray lines;
    for (const TranscriptEntry &entry : entries)
        lines += capture_line(entry);
    if (capture_file_->write(lines) != lines.size() || !capture_file_->flush()) {
        // A capture that cannot be written stops; nothing else is lost.
        capture_.failure = capture_file_->errorString();
        stop_capture();
        return;
    }
    capture_.bytes += lines.size();
    emit capture_changed(capture_);
}

// --- automatic answers -----------------------------------------------------------------------

void Session::set_answer_rules(const QVector<AnswerRule> &rules) { answers_.set_rules(rules); }

void Session::answer(const TranscriptEntries &entries)
{
    for (const TranscriptEntry &entry : entries) {
        if (entry.direction != Direction::Received)
            continue;
        const std::optional<AnswerRules::Answer> answer =
            answers_.answer(entry.bytes, answer_clock_.elapsed());
        while (const std::optional<int> stopped = answers_.take_newly_stopped())
            emit answer_rule_stopped(*stopped);
        if (!answer)
            continue;
        emit answered(answer->rule);
        const quint64 meant_for = connection_number_;
        QTimer::singleShot(answer->delay_ms, this, [this, meant_for, reply = answer->reply] {
            if (meant_for == connection_number_)
                send_bytes(reply, SendOrigin::Answer);
        });
    }
}

// --- the device side -------------------------------------------------------------------------

void Session::on_connection_event(const tessary::ConnectionEvent &event)
{
    using Kind = tessary::ConnectionEvent::Kind;
    switch (event.kind) {
    case Kind::Accepted:
    case Kind::FirstSender:
        set_peer({PeerStatus::Link::Open, event.peer, QString()});
        break;
    case Kind::Closed:
        set_peer({PeerStatus::Link::Closed, event.peer, QString()});
        break;
    case Kind::Failed:
        set_peer({PeerStatus::Link::Reset, event.peer, event.message});
        break;
    }
}

void Session::set_peer(PeerStatus status)
{
    peer_ = std::move(status);
    emit peer_changed(peer_);
}

} // namespace tandrel
