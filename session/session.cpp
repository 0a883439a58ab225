#include "session/session.h"

#include "session/connectionsetup.h"
#include "session/messages.h"
#include "session/openconnection.h"
#include "session/sendworker.h"
#include "session/sessionnotes.h"
#include "session/transcriptorder.h"

#include "tessary/connection.h"
#include "tessary/constants.h"
#include "tessary/diag.h"
#include "tessary/error.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tandrel {

namespace {

using tessary::Mode;

qint64 now_ms() { return QDateTime::currentMSecsSinceEpoch(); }

// A line ending as the diagnostic line shows it: between single quotes, CR and LF as \r, \n.
QString visible_eol(const QString &eol)
{
    QString shown = eol;
    shown.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    shown.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return QLatin1Char('\'') + shown + QLatin1Char('\'');
}

// What went out of a send, as the transcript keeps it.
TranscriptEntry sent_entry(const SendDone &done)
{
    TranscriptEntry sent;
    sent.time_ms = done.sent_at_ms;
    sent.direction = Direction::Sent;
    sent.bytes = done.bytes;
    sent.text = utf8_text(done.bytes); // bytes that are not text: shown in hex only
    sent.origin = done.job.origin;
    sent.client = done.client;
    return sent;
}

QString endpoint_line(const tessary::Endpoint &endpoint)
{
    return endpoint.text.value_or(QStringLiteral("None"));
}

void register_types()
{
    static const bool done = [] {
        qRegisterMetaType<TranscriptEntries>("tandrel::TranscriptEntries");
        qRegisterMetaType<SendReport>("tandrel::SendReport");
        qRegisterMetaType<PeerStatus>("tandrel::PeerStatus");
        qRegisterMetaType<ControlReport>("tandrel::ControlReport");
        qRegisterMetaType<tessary::PortStatus>("tessary::PortStatus");
        qRegisterMetaType<std::exception_ptr>("std::exception_ptr");
        return true;
    }();
    Q_UNUSED(done);
}

bool is_port_gone(const std::exception_ptr &failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const tessary::SerialPortError &error) {
        return error.reason() == tessary::SerialPortError::Reason::Gone;
    } catch (...) {
        return false;
    }
}

// The one cycle is Idle, Connecting, then Connected or FailedConnect, Disconnecting and Idle
// again; Connecting may also go straight to Disconnecting when the set-up is given up.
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

SendVerdict verdict_of(tessary::SendOutcome outcome, bool send_side_gone)
{
    switch (outcome) {
    case tessary::SendOutcome::Sent:
        return SendVerdict::Sent;
    case tessary::SendOutcome::Lost:
        return SendVerdict::Lost;
    case tessary::SendOutcome::Cancelled:
        return SendVerdict::Cancelled;
    case tessary::SendOutcome::Stalled:
        return SendVerdict::Stalled;
    case tessary::SendOutcome::ClientGone:
        return SendVerdict::ClientGone;
    case tessary::SendOutcome::NoSocket:
        break;
    }
    return send_side_gone ? SendVerdict::DeviceReset : SendVerdict::NoClient;
}

// Why a line action never reached the port, by why a send would not have.
ControlVerdict refused_control(SendVerdict verdict)
{
    switch (verdict) {
    case SendVerdict::NotConnected:
        return ControlVerdict::NotConnected;
    case SendVerdict::StillConnecting:
        return ControlVerdict::StillConnecting;
    case SendVerdict::DeviceClosed:
    case SendVerdict::DeviceReset:
    case SendVerdict::Lost:
        return ControlVerdict::PortGone;
    case SendVerdict::QueueFull:
        return ControlVerdict::QueueFull;
    case SendVerdict::Cancelled:
        return ControlVerdict::Cancelled;
    default:
        break;
    }
    return ControlVerdict::Failed;
}

ControlVerdict control_verdict(tessary::ControlOutcome outcome)
{
    using Outcome = tessary::ControlOutcome;
    switch (outcome) {
    case Outcome::Done:
        return ControlVerdict::Done;
    case Outcome::NotSerial:
        return ControlVerdict::NotSerial;
    case Outcome::NoLines:
        return ControlVerdict::NoLines;
    case Outcome::DriverDrives:
        return ControlVerdict::DriverDrives;
    case Outcome::Cancelled:
        return ControlVerdict::Cancelled;
    case Outcome::Gone:
        break;
    }
    return ControlVerdict::PortGone;
}

} // namespace

// One piece of the session's work, from its start to its return: a request, or something one
// of its threads handed over. Requests met while one runs wait for the event loop.
class Session::Step final {
public:
    explicit Step(Session &session) : session_(session) { ++session_.depth_; }
    ~Step()
    {
        // Steps nest, for example when a signal's receiver calls connect_to(); only the outermost
        // one, bringing depth_ from 1 to 0, schedules the waiting requests.
        if (--session_.depth_ == 0)
            session_.run_requests_later();
    }
    Step(const Step &) = delete;
    Step &operator=(const Step &) = delete;

private:
    Session &session_;
};

Session::Session(QObject *parent)
    : QObject(parent),
      set_up_(std::make_unique<ConnectionSetUp>(
          [this](std::shared_ptr<tessary::Connection> made, std::exception_ptr failure) {
              set_up_finished(std::move(made), std::move(failure));
          })),
      order_(std::make_unique<TranscriptOrder>(
          [this](qint64 time_ms) { return open_ && open_->may_still_bring(time_ms); },
          [this](const TranscriptEntries &entries) {
              const Step step(*this);
              append_transcript(entries);
          }))
{
    register_types();
}

Session::~Session()
{
    // Not counted down again, so a Step that ends during the teardown cannot bring depth_ to 0 and
    // schedule requests.
    ++depth_; // whatever is still said now, nothing starts
    set_up_.reset();
    open_.reset(); // quietly: no one is left to show a failure to
}

// --- state ---------------------------------------------------------------------------------

void Session::move_to(State next)
{
    // A forbidden move throws before state_ changes or anyone is told. After an allowed one,
    // receivers of state_changed already see the new state.
    if (!allowed(state_, next))
        throw std::logic_error("session: no way from state " + std::to_string(int(state_)) + " to "
                               + std::to_string(int(next)));
    state_ = next;
    emit state_changed(next);
}

bool Session::flow_running() const { return state_ == State::Disconnecting; }

bool Session::wants_connection() const
{
    if (close_requested_ || state_ == State::Closed)
        return false;
    // The newest request decides: while Connected with a Disconnect and then a Connect waiting the
    // answer is true, with only the Disconnect waiting it is false.
    if (!requests_.empty())
        return requests_.back().kind == RequestKind::Connect;
    return state_ == State::Connecting || state_ == State::Connected
        || state_ == State::FailedConnect;
}

bool Session::request_waiting() const
{
    return !requests_.empty() || (close_requested_ && state_ != State::Closed);
}

bool Session::sending() const { return order_->sends_under_way(); }

bool Session::received_everything() const
{
    return (!open_ || open_->nothing_received_on_its_way()) && !order_->holding();
}

// --- requests --------------------------------------------------------------------------------

void Session::queue(Request request)
{
    // A Disconnect takes back the Connect that waits before it.
    if (request.kind == RequestKind::Disconnect && !requests_.empty()
        && requests_.back().kind == RequestKind::Connect)
        requests_.pop_back();
    else
        requests_.push_back(std::move(request));
    // The list has changed either way: with a Disconnect and a Connect waiting, a further
    // Disconnect leaves only the first Disconnect.
    emit requests_changed();
}

void Session::run_requests_later()
{
    if (requests_scheduled_ || (requests_.empty() && !close_pending_) || state_ == State::Closed)
        return;
    // From the event loop, never from inside the step that has just ended.
    requests_scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        requests_scheduled_ = false;
        run_requests();
    });
}

void Session::run_requests()
{
    if (depth_ > 0)
        return; // a step is under way (a dialog's event loop inside it): it runs them after
    const Step step(*this);
    while (!flow_running() && state_ != State::Closed) {
        if (close_pending_) {
            close_pending_ = false;
            begin_close();
            continue;
        }
        if (requests_.empty())
            break;
        Request request = std::move(requests_.front());
        requests_.pop_front();
        emit requests_changed();
        if (request.kind == RequestKind::Connect)
            run_connect(request.settings, request.again);
        else
            run_disconnect();
    }
}

void Session::connect_to(const SessionSettings &settings) { request_connect(settings, false); }

void Session::connect_again(const SessionSettings &settings) { request_connect(settings, true); }

void Session::request_connect(const SessionSettings &settings, bool again)
{
    if (close_requested_ || state_ == State::Closed)
        return; // after a close nothing starts
    const Step step(*this);
    if (at_work() || flow_running() || !requests_.empty())
        queue({RequestKind::Connect, settings, again});
    else
        run_connect(settings, again);
}

void Session::run_connect(const SessionSettings &settings, bool again)
{
    // Only from Idle: a connection (or a failed Connect) is ended by Disconnect first.
    if (state_ == State::Idle)
        begin_connect(settings, again);
}

void Session::disconnect_from()
{
    if (close_requested_ || state_ == State::Closed)
        return;
    const Step step(*this);
    if (at_work() || flow_running() || !requests_.empty())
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
    const Step step(*this);
    // From here on connect_to() and disconnect_from() return at once, and finish_disconnect() goes
    // on to finish_close(). Requests that still waited are discarded.
    close_requested_ = true;
    requests_.clear();
    emit requests_changed();
    if (at_work())
        close_pending_ = true;
    else
        begin_close();
}

void Session::begin_close()
{
    // Closed can be entered only from Idle, so a Connecting, Connected or FailedConnect session
    // goes through Disconnect first, and finish_disconnect() completes the close.
    if (state_ == State::Idle)
        finish_close();
    else if (state_ != State::Disconnecting)
        begin_disconnect();
    // A Disconnect under way closes the session when it ends.
}

void Session::finish_close()
{
    // May still be set when a Disconnect already under way reached its end before run_requests()
    // took up the close.
    close_pending_ = false;
    move_to(State::Closed);
    emit closed();
}

// --- Connect ---------------------------------------------------------------------------------

void Session::begin_connect(const SessionSettings &settings, bool again)
{
    settings_ = settings;
    eol_ = settings.eol;
    ++link_;
    if (!again) {
        counters_.reset();
        emit counters_changed(counters_);
        store_.clear();
    }
    clients_.clear();
    port_.reset();
    set_peer(first_peer_status(settings));
    answers_first_sender_ = settings.mode == Mode::UdpServer && !settings.is_serial()
        && peer_.link == PeerStatus::Link::WaitingFor;

    if (settings.serial) {
        tessary::diag(QStringLiteral("mode:serial"));
        tessary::diag(QStringLiteral("eol:") + visible_eol(settings.eol));
        tessary::diag(settings.serial->port);
        tessary::diag(tessary::settings_text(*settings.serial));
    } else {
        tessary::diag(QStringLiteral("mode:") + QLatin1String(tessary::mode_code(settings.mode)));
        tessary::diag(QStringLiteral("eol:") + visible_eol(settings.eol));
        tessary::diag(endpoint_line(settings.local));
        tessary::diag(endpoint_line(settings.remote));
    }

    port_gone_ = false;
    set_up_->start(settings);
    move_to(State::Connecting);
}

void Session::set_up_finished(std::shared_ptr<tessary::Connection> made, std::exception_ptr failure)
{
    const Step step(*this);
    if (!made) {
        move_to(State::FailedConnect);
        emit set_up_failed(failure);
        return;
    }
    const qint64 opened_ms = made->opened_ms();
    std::exception_ptr start_failure;
    try {
        open(std::move(made));
    } catch (...) {
        start_failure = std::current_exception();
    }
    if (start_failure) {
        stop_connection();
        move_to(State::FailedConnect);
        emit set_up_failed(start_failure);
        return;
    }
    move_to(State::Connected);
    // Timed when it opened: before anything the device sent at once (a greeting, a prompt).
    note_at(opened_ms > 0 ? opened_ms : now_ms(), connected_note(settings_), false);
}

void Session::open(std::shared_ptr<tessary::Connection> made)
{
    const quint64 link = link_;
    OpenConnection::Handlers handlers;
    handlers.send_waits_for_client = [this](quint64 id) { emit send_waiting_for_client(id); };
    handlers.send_done = [this, link](const SendDone &done) { on_send_done(done, link); };
    handlers.sender_idle = [this, link] { sender_idle(link); };
    handlers.received = [this, link](const TranscriptEntries &entries) {
        on_received(entries, link);
    };
    handlers.event = [this](const tessary::ConnectionEvent &event) { on_connection_event(event); };
    open_ = std::make_unique<OpenConnection>(std::move(made), *this, std::move(handlers));
}

// --- Disconnect ------------------------------------------------------------------------------

void Session::begin_disconnect()
{
    // Read before move_to() replaces the state. Moving on first also makes submit() refuse, with
    // NotConnected, whatever is sent while the flow runs.
    const bool setting_up = state_ == State::Connecting;
    move_to(State::Disconnecting);
    if (setting_up)
        set_up_->give_up();
    if (open_ && open_->sending()) {
        // The sends end first (a wait for a client or for room is cut short); the rest
        // follows when the sender says it is idle. A send given up before it started leaves
        // nothing to wait for.
        open_->cancel_sends();
        if (open_->sending())
            return;
    }
    finish_disconnect();
}

void Session::sender_idle(quint64 link)
{
    const Step step(*this);
    // The sender turns idle in ordinary use too; only an idle of this link that comes during a
    // Disconnect finishes it. sending() is asked again, as the idle may have been said before a
    // later job was queued.
    if (link == link_ && state_ == State::Disconnecting && open_ && !open_->sending())
        finish_disconnect();
}

void Session::finish_disconnect()
{
    const bool was_open = open_ != nullptr;
    std::exception_ptr stored_failure = stop_connection();
    // The port's going has been told (its note, the device side's status): nothing more.
    const bool port_gone = std::exchange(port_gone_, false);
    if (port_gone && is_port_gone(stored_failure))
        stored_failure = nullptr;
    else if (was_open)
        append_transcript({note_entry(now_ms(), messages::text(messages::NOTE_DISCONNECTED))});
    move_to(State::Idle);
    // Reported only now, with the connection and its read side let go of.
    if (stored_failure)
        emit failed(stored_failure);
    if (close_requested_)
        finish_close();
}

std::exception_ptr Session::stop_connection()
{
    order_->release_all();
    // Out of open_ first: what its last hand-overs bring while it ends (received bytes, a
    // send's report) finds no open connection, and nothing of this flow starts again.
    const std::unique_ptr<OpenConnection> ending = std::move(open_);
    const std::exception_ptr stored = ending ? ending->end() : nullptr;
    // What the end delivered of the device's last bytes.
    order_->release_all();
    return stored;
}

// --- Send ------------------------------------------------------------------------------------

quint64 Session::send(const QByteArray &bytes, LineEnding ending, SendOrigin origin,
                      const QString &shown, const SendTarget &to)
{
    SendJob job;
    job.origin = origin;
    job.bytes = bytes + line_ending_bytes(ending, eol_.value_or(QString()).toUtf8());
    job.shown = shown;
    return submit(std::move(job), to);
}

quint64 Session::send_pieces(const QList<QByteArray> &pieces, LineEnding ending, SendOrigin origin,
                             const SendTarget &to)
{
    const QByteArray end = line_ending_bytes(ending, eol_.value_or(QString()).toUtf8());
    qsizetype size = 0;
    for (const QByteArray &piece : pieces)
        size += piece.size() + end.size();
    SendJob job;
    job.origin = origin;
    job.bytes.reserve(int(size));
    for (const QByteArray &piece : pieces) {
        job.bytes += piece;
        job.bytes += end;
    }
    return submit(std::move(job), to);
}

quint64 Session::end_sending(SendOrigin origin, const SendTarget &to)
{
    SendJob job;
    job.origin = origin;
    job.ends_data = true;
    return submit(std::move(job), to);
}

quint64 Session::send_text(const QString &text, SendOrigin origin, const QString &shown,
                           const SendTarget &to)
{
    return send(text.toUtf8(), LineEnding::AsConnected, origin, shown, to);
}

quint64 Session::send_bytes(const QByteArray &bytes, SendOrigin origin, const QString &shown,
                            const SendTarget &to)
{
    return send(bytes, LineEnding::None, origin, shown, to);
}

SendTarget Session::target() const
{
    SendTarget now;
    now.link = link_;
    if (settings_.mode == Mode::TcpServer && !settings_.is_serial()
        && peer_.link == PeerStatus::Link::Open)
        now.client = peer_.client;
    return now;
}

SendTarget Session::target_of(const TranscriptEntry &received) const
{
    SendTarget answer;
    answer.link = link_;
    answer.client = received.client;
    answer.sender = received.peer;
    return answer;
}

std::optional<SendVerdict> Session::why_not_for(const SendTarget &to) const
{
    if (to.link != link_)
        return SendVerdict::ConnectionEnded;
    if (settings_.is_serial())
        return std::nullopt;
    // Known gone already: not even queued. The send side checks again when it sends, since
    // the client may go meanwhile.
    if (settings_.mode == Mode::TcpServer && to.client != tessary::ANY_CLIENT
        && (peer_.link != PeerStatus::Link::Open || peer_.client != to.client))
        return SendVerdict::ClientGone;
    // A server that answers its first sender answers no one else (a fixed peer is the
    // operator's choice of whom every send goes to).
    if (settings_.mode == Mode::UdpServer && to.sender && answers_first_sender_ && peer_.peer
        && *peer_.peer != *to.sender)
        return SendVerdict::OtherSender;
    return std::nullopt;
}

quint64 Session::control(const tessary::LineAction &action, SendOrigin origin)
{
    SendJob job;
    job.origin = origin;
    job.line_action = action;
    return submit(std::move(job), {});
}

std::optional<SendVerdict> Session::why_not_sendable() const
{
    const std::optional<SendVerdict> why = why_not_sendable_on_any();
    // A serial port has no device that resets it: it goes away.
    if (why == SendVerdict::DeviceReset && settings_.is_serial())
        return SendVerdict::PortGone;
    return why;
}

std::optional<SendVerdict> Session::why_not_sendable_on_any() const
{
    if (state_ == State::Connecting)
        return SendVerdict::StillConnecting;
    if (state_ != State::Connected || !open_)
        return SendVerdict::NotConnected;
    // A TCP server whose client has gone sends to its next client.
    if (settings_.mode != Mode::TcpServer) {
        if (peer_.link == PeerStatus::Link::Closed && !settings_.send_after_device_close)
            return SendVerdict::DeviceClosed;
        if (peer_.link == PeerStatus::Link::Reset)
            return SendVerdict::DeviceReset;
    }
    if (open_->send_side_gone())
        return SendVerdict::DeviceReset;
    return std::nullopt;
}

quint64 Session::submit(SendJob job, const SendTarget &to)
{
    job.id = next_send_id_++;
    const SendTarget for_whom = to.link == 0 ? target() : to;
    job.client = for_whom.client;
    // A send made for an earlier connection says so, whatever this one's state.
    std::optional<SendVerdict> refused =
        for_whom.link != link_ ? SendVerdict::ConnectionEnded : why_not_sendable();
    if (!refused)
        refused = why_not_for(for_whom);
    if (refused) {
        const std::optional<tessary::PeerAddress> meant_for =
            *refused == SendVerdict::OtherSender ? for_whom.sender : address_of(job.client);
        refuse(job, *refused, meant_for);
        return job.id;
    }
    if (job.line_action && !settings_.is_serial()) {
        ControlReport report;
        report.id = job.id;
        report.origin = job.origin;
        report.action = *job.line_action;
        report.verdict = ControlVerdict::NotSerial;
        emit control_finished(report);
        return job.id;
    }
    const quint64 id = job.id;
    const qint64 submitted_ms = now_ms();
    if (!open_->submit(job)) {
        refuse(job, SendVerdict::QueueFull);
        return id;
    }
    order_->send_submitted(id, submitted_ms);
    return id;
}

void Session::refuse(const SendJob &job, SendVerdict verdict,
                     std::optional<tessary::PeerAddress> meant_for)
{
    if (job.line_action) {
        ControlReport report;
        report.id = job.id;
        report.origin = job.origin;
        report.action = *job.line_action;
        report.verdict = refused_control(verdict);
        emit control_finished(report);
        return;
    }
    SendReport report;
    report.id = job.id;
    report.origin = job.origin;
    report.verdict = verdict;
    report.size = job.size();
    report.shown = job.shown;
    report.client = job.client;
    report.meant_for = std::move(meant_for);
    emit send_finished(report);
}

std::optional<tessary::PeerAddress> Session::address_of(tessary::ClientId client) const
{
    const auto known = clients_.find(client);
    if (known == clients_.end())
        return std::nullopt;
    return known->second;
}

void Session::on_send_done(const SendDone &done, quint64 link)
{
    const Step step(*this);
    const bool current = link == link_;
    if (done.job.line_action) {
        on_control_done(done, current);
        return;
    }

    SendReport report;
    report.id = done.job.id;
    report.origin = done.job.origin;
    report.size = done.job.size();
    report.sent = done.bytes.size();
    report.shown = done.job.shown;
    report.client = done.client;
    report.verdict = done.failure
        ? SendVerdict::Failed
        : verdict_of(done.outcome, !current || !open_ || open_->send_side_gone());
    if (report.verdict == SendVerdict::ClientGone)
        report.meant_for = address_of(done.client);
    // What went out is counted and shown, all of it or the part the platform took.
    if (current && !done.bytes.isEmpty()) {
        counters_.add_sent(done.bytes.size());
        emit counters_changed(counters_);
    }
    if (current)
        order_->send_finished(
            done.job.id,
            done.bytes.isEmpty() ? std::nullopt : std::optional<TranscriptEntry>(sent_entry(done)));
    if (settings_.is_serial()
        && (report.verdict == SendVerdict::Lost || report.verdict == SendVerdict::DeviceReset)) {
        report.verdict = SendVerdict::PortGone;
        if (current && peer_.link != PeerStatus::Link::Reset)
            set_peer({PeerStatus::Link::Reset, peer_.peer, peer_.client,
                      messages::text(messages::SERIAL_PORT_GONE), std::nullopt});
    } else if (current && report.verdict == SendVerdict::Lost
               && settings_.mode != Mode::TcpServer) {
        set_peer({PeerStatus::Link::Reset, peer_.peer, peer_.client, QString(), std::nullopt});
    }
    emit send_finished(report);
    if (done.failure)
        emit failed(done.failure);
}

void Session::on_control_done(const SendDone &done, bool current)
{
    if (current)
        order_->send_finished(done.job.id, std::nullopt);
    ControlReport report;
    report.id = done.job.id;
    report.origin = done.job.origin;
    report.action = *done.job.line_action;
    report.time_ms = done.sent_at_ms;
    if (done.failure)
        report.verdict = ControlVerdict::Failed;
    else if (done.outcome != tessary::SendOutcome::Sent)
        report.verdict = ControlVerdict::Cancelled; // dropped before it started
    else
        report.verdict = control_verdict(done.control);
    emit control_finished(report);
    if (done.failure)
        emit failed(done.failure);
}

// --- received data and the transcript --------------------------------------------------------

void Session::on_received(const TranscriptEntries &entries, quint64 link)
{
    const Step step(*this);
    if (link != link_)
        return; // an earlier connection's, whose transcript is gone
    // Once the connection is being ended, a poller may read the engine's no-connection text:
    // it is not the device's.
    if (state_ != State::Connected && entries.size() == 1
        && entries.front().bytes == tessary::NO_CONNECTION)
        return;
    for (const TranscriptEntry &entry : entries) {
        counters_.add_received(entry.bytes.size());
        counters_.add_lost_datagrams(entry.dropped_before);
        if (!entry.text)
            emit undecodable_received(entry.bytes.size());
    }
    emit counters_changed(counters_);
    order_->received(entries);
}

void Session::append_transcript(const TranscriptEntries &entries)
{
    if (settings_.keep_transcript) {
        const bool keeping = store_.failed().isEmpty();
        store_.append(entries);
        if (keeping && !store_.failed().isEmpty())
            emit transcript_not_kept(store_.failed());
    }
    emit transcript_appended(entries);
}

// --- the device side -------------------------------------------------------------------------

void Session::on_connection_event(const tessary::ConnectionEvent &event)
{
    const Step step(*this);
    if (event.client != tessary::ANY_CLIENT) {
        clients_[event.client] = event.peer;
        while (int(clients_.size()) > MAX_CLIENTS_KEPT)
            clients_.erase(clients_.begin());
    }
    if (event.kind == tessary::ConnectionEvent::Kind::Refused) {
        emit datagram_refused(event.peer);
    } else if (event.kind == tessary::ConnectionEvent::Kind::PortChanged) {
        port_ = event.port;
        emit port_changed(event.port);
    } else if (const std::optional<PeerStatus> next = after_event(peer_, event))
        set_peer(*next);
    if (settings_.is_serial() && event.kind == tessary::ConnectionEvent::Kind::Failed)
        end_for_a_port_gone();
    if (const std::optional<QString> words = event_note(settings_, event)) {
        // An end is met after the reads before it; a client, before its first read.
        using Kind = tessary::ConnectionEvent::Kind;
        const bool an_end =
            event.kind == Kind::Closed || event.kind == Kind::Failed || event.kind == Kind::Refused;
        // A client's coming and end stand between its lines and the other clients'; one that
        // waits for its turn is told among the lines of the one served.
        const tessary::ClientId client =
            event.kind == Kind::Waiting ? tessary::ANY_CLIENT : event.client;
        note_at(event.time_ms > 0 ? event.time_ms : now_ms(), *words, an_end, client);
    }
}

// A pulled USB adapter is routine on a bench: the connection ends by itself, from the event
// loop (not inside the event's delivery), and its failure is no failure report's.
void Session::end_for_a_port_gone()
{
    if (state_ != State::Connected || port_gone_)
        return;
    port_gone_ = true;
    QTimer::singleShot(0, this, [this, link = link_] {
        if (link == link_ && state_ == State::Connected)
            disconnect_from();
    });
}

void Session::note(const QString &text) { note_at(now_ms(), text, false); }

void Session::note_at(qint64 time_ms, const QString &text, bool an_end, tessary::ClientId client)
{
    if (state_ == State::Closed)
        return;
    const Step step(*this);
    TranscriptEntry entry = note_entry(time_ms, text);
    entry.client = client;
    if (open_)
        order_->note(std::move(entry),
                     an_end ? TranscriptOrder::NoteTime::AfterItsMillisecond
                            : TranscriptOrder::NoteTime::BeforeItsMillisecond);
    else
        append_transcript({entry});
}

void Session::set_peer(PeerStatus status)
{
    // Taken by value, because callers build the new status from peer_ itself.
    peer_ = std::move(status);
    emit peer_changed(peer_);
}

} // namespace tandrel
