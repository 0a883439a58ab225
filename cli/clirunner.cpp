#include "cli/clirunner.h"

#include "cli/inputsender.h"
#include "cli/progressmeter.h"
#include "cli/stdinreader.h"

#include "session/autoanswers.h"
#include "session/connectiontext.h"
#include "session/controlreport.h"
#include "session/escapes.h"
#include "session/linestatewatcher.h"
#include "session/messages.h"
#include "session/reconnector.h"
#include "session/verdictwords.h"

#include "tessary/error.h"

#include <QFile>
#include <QRegularExpression>

#include <chrono>

namespace tandrel::cli {

namespace {

QString text_of(const std::string &bytes)
{
    return QString::fromUtf8(bytes.data(), int(bytes.size()));
}

QString endpoint_qtext(const HostPort &endpoint) { return text_of(endpoint_text(endpoint)); }

// What the program talks to: the endpoint, or the serial port.
QString target_text(const CliOptions &options)
{
    return options.mode == Mode::Serial ? text_of(options.serial.port)
                                        : endpoint_qtext(options.endpoint);
}

// The command line's names for parity and flow control are the engine's, in the same order.
static_assert(int(Parity::Mark) == int(tessary::SerialSettings::Parity::Mark)
                  && int(Parity::Space) == int(tessary::SerialSettings::Parity::Space)
                  && int(Parity::Odd) == int(tessary::SerialSettings::Parity::Odd)
                  && int(Parity::Even) == int(tessary::SerialSettings::Parity::Even),
              "parity names must match");
static_assert(int(FlowControl::RtsCts) == int(tessary::SerialSettings::Flow::RtsCts)
                  && int(FlowControl::XonXoff) == int(tessary::SerialSettings::Flow::XonXoff),
              "flow control names must match");

tessary::SerialSettings engine_serial(const SerialOptions &serial)
{
    tessary::SerialSettings settings;
    settings.port = text_of(serial.port);
    settings.baud = serial.baud;
    settings.data_bits = serial.data_bits;
    settings.parity = tessary::SerialSettings::Parity(int(serial.parity));
    settings.stop_bits = serial.stop_bits;
    settings.flow = tessary::SerialSettings::Flow(int(serial.flow));
    return settings;
}

tessary::Endpoint engine_endpoint(const HostPort &endpoint)
{
    return tessary::Endpoint{endpoint.host, endpoint.port, endpoint_qtext(endpoint)};
}

tessary::Mode engine_mode(Mode mode)
{
    switch (mode) {
    case Mode::TcpClient:
        return tessary::Mode::TcpClient;
    case Mode::TcpServer:
        return tessary::Mode::TcpServer;
    case Mode::UdpClient:
        return tessary::Mode::UdpClient;
    case Mode::UdpServer:
        return tessary::Mode::UdpServer;
    case Mode::Serial:
        break; // not a network mode
    }
    return tessary::Mode::TcpClient;
}

// "5", "0.25"
QString seconds_text(qint64 ms)
{
    return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(double(ms) / 1000.0);
}

// A failure's words as this program says them: without the platform's "[Errno N]" or the
// engine's "Error:", in small letters ("address already in use").
QString plain_words(QString message)
{
    static const QRegularExpression origin(QStringLiteral("^(\\[Errno -?\\d+\\] |Error: ?)"));
    message.remove(origin);
    // "IPv4 ..." keeps its capital; "Connection refused" does not.
    if (message.size() > 1 && message[0].isUpper() && !message[1].isUpper())
        message[0] = message[0].toLower();
    return message;
}

QString failure_text(const std::exception_ptr &failure)
{
    const std::string message = tessary::failure_message(failure);
    return message.empty() ? QStringLiteral("unknown failure")
                           : plain_words(QString::fromStdString(message));
}

bool is_refusal(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const tessary::ConnectionRefusedError &) {
        return true;
    } catch (...) {
        return false;
    }
}

// An answer kept from a client it was not meant for: always worth a word, since the client
// that asked waits for it in vain.
bool dropped_for_its_owner(SendVerdict verdict)
{
    return verdict == SendVerdict::ClientGone || verdict == SendVerdict::ConnectionEnded
        || verdict == SendVerdict::OtherSender;
}

// What a step does to a serial port's lines, or nothing for a step of another kind.
std::optional<tessary::LineAction> line_action(const ScriptStep &step)
{
    tessary::LineAction action;
    switch (step.kind) {
    case ScriptStep::Kind::Dtr:
    case ScriptStep::Kind::Rts:
        action.line = step.kind == ScriptStep::Kind::Dtr ? tessary::ControlLine::Dtr
                                                         : tessary::ControlLine::Rts;
        action.on = step.value != 0;
        return action;
    case ScriptStep::Kind::Break:
        action.kind = tessary::LineAction::Kind::Break;
        action.length = std::chrono::milliseconds(step.value);
        return action;
    default:
        break;
    }
    return std::nullopt;
}

// The exit status of a send that did not go out whole; device_gone tells a server's missing
// client (the connection was never made) from one that went.
int not_sent_status(const SendReport &report, bool device_gone)
{
    switch (report.verdict) {
    case SendVerdict::DeviceClosed:
    case SendVerdict::DeviceReset:
    case SendVerdict::PortGone:
    case SendVerdict::Lost:
        return EXIT_DEVICE_ENDED;
    case SendVerdict::NoClient:
        return device_gone ? EXIT_DEVICE_ENDED : EXIT_NOT_CONNECTED;
    default:
        break;
    }
    return EXIT_NOT_SENT;
}

} // namespace

CliRunner::CliRunner(CliOptions options, std::string prog, std::FILE *out, std::FILE *err,
                     QObject *parent)
    : QObject(parent),
      options_(std::move(options)),
      prog_(std::move(prog)),
      out_(out),
      err_(err),
      printer_(options_),
      session_(std::make_unique<Session>())
{
    capture_ = std::make_unique<CaptureRecorder>(*session_);
    answers_ = std::make_unique<AutoAnswers>(*session_);
    lines_ = std::make_unique<LineStateWatcher>(*session_);
    if (options_.reconnect) {
        reconnector_ = std::make_unique<Reconnector>(*session_);
        reconnector_->set_automatic(true);
    }
    for (QTimer *timer : {&step_timer_, &pause_timer_, &step_pause_timer_, &linger_timer_}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    drain_timer_.setInterval(DRAIN_CHECK_MS);
    connect(&step_timer_, &QTimer::timeout, this, &CliRunner::on_step_timeout);
    connect(&pause_timer_, &QTimer::timeout, this, &CliRunner::begin_run);
    connect(&step_pause_timer_, &QTimer::timeout, this, &CliRunner::next_step);
    connect(&linger_timer_, &QTimer::timeout, this, [this] { finish(EXIT_OK); });
    connect(&drain_timer_, &QTimer::timeout, this, &CliRunner::check_drain);
    dry_timer_.setSingleShot(true);
    connect(&dry_timer_, &QTimer::timeout, this, [this] {
        if (device_data_ended_ && !status_ && !input_->at_hand() && !input_->sending())
            begin_drain(*device_data_ended_);
    });
}

CliRunner::~CliRunner()
{
    input_.reset();
    // The session's last signals (while it ends a connection) are of no interest any more.
    disconnect(session_.get(), nullptr, this, nullptr);
    reconnector_.reset();
    session_.reset();
    lines_.reset();
    answers_.reset();
    capture_.reset();
}

// --- set-up ----------------------------------------------------------------------------------

std::string CliRunner::prepare()
{
    if (options_.answers) {
        const AnswersFileReading reading = read_answers_file(text_of(*options_.answers));
        if (!reading.file && reading.error_line == 0)
            return "cannot read answers file '" + *options_.answers
                + "': " + reading.error.toStdString();
        if (!reading.file)
            return *options_.answers + ":" + std::to_string(reading.error_line) + ": "
                + reading.error.toStdString();
        rules_ = reading.file->answers;
    }
    if (options_.capture) {
        QString error;
        if (!capture_->start(text_of(*options_.capture), &error))
            return "cannot open capture file '" + *options_.capture + "': " + error.toStdString();
    }
    return std::string();
}

SessionSettings CliRunner::settings() const
{
    SessionSettings settings;
    settings.mode = engine_mode(options_.mode);
    settings.eol = QString::fromLatin1(eol_bytes(options_.eol));
    settings.connect_limit = std::chrono::milliseconds(options_.timeout_ms);
    if (options_.mode == Mode::Serial)
        settings.serial = engine_serial(options_.serial);
    const tessary::Endpoint endpoint = engine_endpoint(options_.endpoint);
    if (is_server(options_.mode))
        settings.local = endpoint;
    else
        settings.remote = endpoint;
    if (options_.local) {
        settings.local = engine_endpoint(*options_.local);
        settings.bind_client = true;
    }
    if (options_.peer)
        settings.remote = engine_endpoint(*options_.peer);
    settings.read_timeout = READ_TIMEOUT;
    settings.keep_transcript = false; // nothing here is ever saved: the capture writes as it goes
    settings.send_after_device_close = true;
    // Without -k the program serves its first client: later ones are refused, not kept waiting.
    settings.one_client = !options_.keep_open;
    return settings;
}

void CliRunner::connect_session()
{
    Session *s = session_.get();
    connect(s, &Session::state_changed, this, &CliRunner::on_state_changed);
    connect(s, &Session::set_up_failed, this, &CliRunner::on_set_up_failed);
    connect(s, &Session::failed, this, [this](const std::exception_ptr &failure) {
        // A reset already said as the reason of the exit (or of a reconnect) is not said twice.
        const bool said =
            (status_ == EXIT_DEVICE_ENDED && ending_ && ending_->link == PeerStatus::Link::Reset)
            || (reconnector_ && reconnector_->ends_connection());
        if (!said)
            say_failure(QStringLiteral("the connection failed: ") + failure_text(failure));
    });
    connect(s, &Session::transcript_appended, this, &CliRunner::on_transcript);
    // Queued: a send refused at once reports from inside send_bytes, and a step must not
    // start inside the one before it.
    connect(s, &Session::send_finished, this, &CliRunner::on_send_finished, Qt::QueuedConnection);
    connect(s, &Session::control_finished, this, &CliRunner::control_finished,
            Qt::QueuedConnection);
    connect(lines_.get(), &LineStateWatcher::notice, this, &CliRunner::say);
    connect(s, &Session::peer_changed, this, &CliRunner::on_peer_changed);
    connect(s, &Session::datagram_refused, this, &CliRunner::on_datagram_refused);
    connect(s, &Session::closed, this, &CliRunner::on_closed);
    connect(capture_.get(), &CaptureRecorder::changed, this, &CliRunner::on_capture_changed);
    if (reconnector_) {
        connect(reconnector_.get(), &Reconnector::reconnected, this, &CliRunner::on_reconnected);
        connect(reconnector_.get(), &Reconnector::attempt_failed, this,
                [this](int attempt, const QString &why) {
                    if (options_.verbose)
                        say(QStringLiteral("reconnect attempt %1 failed: %2")
                                .arg(attempt)
                                .arg(plain_words(why)));
                });
    }
    connect(answers_.get(), &AutoAnswers::rule_stopped, this, [this](int rule) {
        say_failure(QStringLiteral("answer rule %1 (%2) stopped: it kept answering its own reply")
                        .arg(rule + 1)
                        .arg(rules_.value(rule).pattern));
    });
}

void CliRunner::start()
{
    connect_session();
    answers_->set_rules(rules_);
    phase_ = Phase::Connecting;
    step_timer_.start(int(options_.timeout_ms) + CONNECT_GRACE_MS);
    session().connect_to(settings());
}

void CliRunner::on_state_changed(Session::State state)
{
    if (state == Session::State::Connected && phase_ == Phase::Connecting && !status_)
        on_connected();
}

void CliRunner::on_connected()
{
    step_timer_.stop();
    device_came_ = session().peer_status().link == PeerStatus::Link::Open;
    const QString where = target_text(options_);
    const QString label = QString::fromLatin1(mode_label(options_.mode));
    if (options_.mode == Mode::Serial) {
        say(QStringLiteral("connected: %1 %2 at %3")
                .arg(label, where, tessary::settings_text(*session().settings().serial)));
    } else if (!is_server(options_.mode)) {
        QString line = QStringLiteral("connected: %1 to %2").arg(label, where);
        if (options_.local)
            line += QStringLiteral(" from ") + endpoint_qtext(*options_.local);
        say(line);
    } else {
        QString line = QStringLiteral("listening: %1 on %2").arg(label, where);
        if (options_.peer)
            line += QStringLiteral(", sending to ") + endpoint_qtext(*options_.peer);
        say(line);
    }
    if (!options_.scripted()) {
        start_interactive();
        return;
    }
    if (options_.mode == Mode::TcpServer
        && session().peer_status().link != PeerStatus::Link::Open) {
        phase_ = Phase::WaitingForDevice;
        step_timer_.start(int(options_.timeout_ms));
        return;
    }
    begin_run();
}

void CliRunner::on_set_up_failed(const std::exception_ptr &failure)
{
    const QString where = target_text(options_);
    // A reconnect's attempt: the next follows, the device may still be starting.
    if (reconnector_ && reconnector_->status().active())
        return;
    if (options_.mode == Mode::Serial) {
        fail(EXIT_NOT_CONNECTED,
             QStringLiteral("cannot open %1: ").arg(where) + failure_text(failure));
        return;
    }
    if (is_refusal(failure)) {
        fail(EXIT_NOT_CONNECTED, QStringLiteral("connection refused by ") + where);
        return;
    }
    const QString what = is_server(options_.mode) ? QStringLiteral("cannot listen on %1: ")
                                                  : QStringLiteral("cannot connect to %1: ");
    fail(EXIT_NOT_CONNECTED, what.arg(where) + failure_text(failure));
}

void CliRunner::on_step_timeout()
{
    // Once the device has ended the connection, what it sent before decides (device_ended).
    if (status_ || ending_)
        return;
    const QString limit = seconds_text(options_.timeout_ms);
    switch (phase_) {
    case Phase::Connecting:
        fail(EXIT_NOT_CONNECTED,
             QStringLiteral("cannot connect to %1: no answer within %2 s")
                 .arg(target_text(options_), seconds_text(options_.timeout_ms + CONNECT_GRACE_MS)));
        break;
    case Phase::WaitingForDevice:
        fail(EXIT_NOT_CONNECTED, QStringLiteral("no client connected within %1 s").arg(limit));
        break;
    case Phase::WaitingForSender:
        fail(EXIT_NOT_CONNECTED,
             QStringLiteral("%1: no datagram arrived within %2 s, so there is no one to send to")
                 .arg(step_name(step_), limit));
        break;
    case Phase::Expecting:
        // Nothing came at all: the connection was never made, as for a send that waits.
        if (needs_first_sender()) {
            fail(
                EXIT_NOT_CONNECTED,
                QStringLiteral("%1: no datagram arrived within %2 s").arg(step_name(step_), limit));
            break;
        }
        expect_not_met();
        break;
    case Phase::Interactive:
        fail(EXIT_NOT_CONNECTED, no_first_client_text());
        break;
    default:
        break;
    }
}

// --- what happens on the connection ----------------------------------------------------------

void CliRunner::on_transcript(const TranscriptEntries &entries)
{
    write_out(printer_.print(entries, session().peer_status().peer));
    if (!options_.scripted()) {
        // The linger is quiet after the end of input: a device still sending is not cut off.
        if (linger_timer_.isActive())
            linger_timer_.start();
        return; // nothing to match
    }
    for (const TranscriptEntry &entry : entries) {
        if (entry.direction == Direction::Note)
            continue;
        if (entry.direction == Direction::Sent) {
            if (entry.origin == SendOrigin::Script && !entry.continues) {
                received_.clear();
                ++script_sends_shown_;
            }
            continue;
        }
        received_ += entry.bytes;
    }
    if (received_.size() > MAX_RECEIVED_KEPT)
        received_.remove(0, received_.size() - MAX_RECEIVED_KEPT);
    if (phase_ == Phase::Expecting && !status_ && expect_met(step_)) {
        step_timer_.stop();
        ++step_;
        phase_ = Phase::Running;
        advance_later();
    }
}

void CliRunner::on_send_finished(const SendReport &report)
{
    // Standard input's sends are InputSender's.
    if (report.origin == SendOrigin::Script)
        script_send_finished(report);
    else if (report.origin == SendOrigin::Answer && report.verdict != SendVerdict::Sent
             && (options_.verbose || dropped_for_its_owner(report.verdict)))
        say(report_words(report));
}

void CliRunner::on_peer_changed(const PeerStatus &status)
{
    if (status_)
        return;
    announce_peer(status);
    switch (status.link) {
    case PeerStatus::Link::Open:
        device_came_ = true;
        if (phase_ == Phase::WaitingForDevice) {
            step_timer_.stop();
            begin_run();
        } else if (phase_ == Phase::WaitingForSender) {
            step_timer_.stop();
            phase_ = Phase::Running;
            advance_later();
        } else if (phase_ == Phase::Interactive) {
            step_timer_.stop();
            input_->set_open(true);
            maybe_linger();
        }
        break;
    case PeerStatus::Link::WaitingFor:
        break;
    case PeerStatus::Link::Closed:
    case PeerStatus::Link::Reset:
        if (input_)
            input_->set_open(false);
        if (reconnector_ && phase_ == Phase::Interactive) {
            on_device_gone_for_now(status);
            break;
        }
        // Kept open, the server serves its next client: input waits for it.
        if (options_.keep_open && options_.mode == Mode::TcpServer)
            break;
        // The device's data has ended, not its reading: input that keeps coming (a file or a
        // pipe being passed on) still goes to it, as ncat does, and the session ends at its
        // end. Once nothing is at hand (someone typing) the device's close ends the session.
        if (status.link == PeerStatus::Link::Closed && passes_input_on()) {
            input_->set_open(true);
            device_data_ended_ = status;
            on_input_progress();
            break;
        }
        begin_drain(status);
        break;
    }
}

// "client 127.0.0.1:40112 connected", and with -k when it goes and who waits for its turn.
void CliRunner::announce_peer(const PeerStatus &status)
{
    if (options_.peer || !is_server(options_.mode))
        return;
    const bool tcp = options_.mode == Mode::TcpServer;
    const bool there = status.link == PeerStatus::Link::Open && status.peer;
    if (there && !client_there_) {
        say(tcp ? messages::text(messages::NOTE_CLIENT_CONNECTED).arg(client_text(*status.peer))
                : messages::text(messages::NOTE_FIRST_SENDER).arg(peer_text(*status.peer)));
    } else if (!there && client_there_ && status.peer && options_.keep_open) {
        say(messages::text(status.link == PeerStatus::Link::Closed ? messages::NOTE_CLIENT_CLOSED
                                                                   : messages::NOTE_CLIENT_RESET)
                .arg(client_text(*status.peer)));
    }
    client_there_ = there;
    if (status.waiting && status.waiting != waiting_announced_)
        say(messages::text(messages::NOTE_CLIENT_WAITS).arg(client_text(*status.waiting)));
    waiting_announced_ = status.waiting;
}

void CliRunner::on_datagram_refused(const tessary::PeerAddress &peer)
{
    // Only a UDP client's own device can refuse; it is not there, so nothing can be done.
    if (options_.mode == Mode::UdpClient)
        fail(EXIT_NOT_CONNECTED, QStringLiteral("connection refused by ") + peer_text(peer));
}

void CliRunner::on_capture_changed(const CaptureStatus &status)
{
    if (status.running || status.failure.isEmpty())
        return;
    fail(EXIT_CAPTURE_FAILED,
         QStringLiteral("capture to '%1' stopped: %2")
             .arg(status.path, plain_words(status.failure)));
}

void CliRunner::on_closed()
{
    write_out(printer_.finish());
    if (const qint64 without = printer_.lines_without_values())
        say(QStringLiteral("%1 received lines held no values").arg(without));
    if (const quint64 lost = session().counters().lost_datagrams)
        say(QStringLiteral("%1 datagrams lost on the way in: dropped by this machine before they "
                           "could be read")
                .arg(lost));
    if (!status_)
        status_ = EXIT_OK;
    if (!exit_emitted_) {
        exit_emitted_ = true;
        emit finished(*status_);
    }
}

// --- the script ------------------------------------------------------------------------------

void CliRunner::begin_run()
{
    if (status_)
        return;
    ++run_;
    step_ = 0;
    phase_ = Phase::Running;
    advance_later();
}

void CliRunner::advance_later()
{
    QMetaObject::invokeMethod(
        this, [this] { advance(); }, Qt::QueuedConnection);
}

void CliRunner::advance()
{
    if (status_ || phase_ != Phase::Running)
        return;
    while (step_ < options_.steps.size()) {
        const ScriptStep &step = options_.steps[step_];
        if (step.kind == ScriptStep::Kind::Expect) {
            if (expect_met(step_)) {
                ++step_;
                continue;
            }
            phase_ = Phase::Expecting;
            step_timer_.start(int(options_.timeout_ms));
            return;
        }
        if (step.kind == ScriptStep::Kind::Pause) {
            phase_ = Phase::StepPausing;
            step_pause_timer_.start(int(step.value));
            return;
        }
        if (const std::optional<tessary::LineAction> action = line_action(step)) {
            phase_ = Phase::Controlling;
            session().control(*action, SendOrigin::Script);
            return;
        }
        if (needs_first_sender()) {
            phase_ = Phase::WaitingForSender;
            step_timer_.start(int(options_.timeout_ms));
            return;
        }
        phase_ = Phase::Sending;
        // A text is followed by the line ending; hex bytes go as they are.
        const LineEnding ending =
            step.kind == ScriptStep::Kind::Send ? LineEnding::AsConnected : LineEnding::None;
        session().send(step.bytes, ending, SendOrigin::Script, text_of(step.argument));
        return;
    }
    if (run_ < options_.repeat.value_or(1)) {
        phase_ = Phase::Pausing;
        pause_timer_.start(int(options_.interval_ms.value_or(0)));
        return;
    }
    // A datagram that ends the script may still be refused ("port unreachable"), which comes
    // back within a moment; a script that ends with an expect has heard its device.
    if (options_.mode == Mode::UdpClient
        && options_.steps.back().kind != ScriptStep::Kind::Expect) {
        phase_ = Phase::Pausing;
        linger_timer_.start(REFUSAL_GRACE_MS);
        return;
    }
    finish(EXIT_OK);
}

bool CliRunner::expect_met(size_t step) const
{
    // What was received before the last send is not matched: until that send's entry has
    // taken its place in the transcript, received_ may still hold the answer to the one before.
    if (script_sends_shown_ < script_sends_sent_)
        return false;
    return options_.steps[step].pattern.match(matchable_text(received_)).hasMatch();
}

bool CliRunner::needs_first_sender() const
{
    return options_.mode == Mode::UdpServer && !options_.peer
        && session_->peer_status().link == PeerStatus::Link::WaitingFor;
}

void CliRunner::script_send_finished(const SendReport &report)
{
    if (status_ || phase_ != Phase::Sending)
        return;
    if (report.verdict == SendVerdict::Sent) {
        if (report.sent > 0)
            ++script_sends_sent_;
        ++step_;
        phase_ = Phase::Running;
        advance();
        return;
    }
    fail(not_sent_status(report, device_gone()),
         step_name(step_) + QLatin1Char(' ') + report_words(report));
}

void CliRunner::control_finished(const ControlReport &report)
{
    if (status_ || phase_ != Phase::Controlling || report.origin != SendOrigin::Script)
        return;
    switch (report.verdict) {
    case ControlVerdict::Done:
    case ControlVerdict::NoLines: // said once; the script goes on without them
        next_step();
        return;
    case ControlVerdict::PortGone:
        fail(EXIT_DEVICE_ENDED,
             step_name(step_) + QStringLiteral(" not done: ")
                 + control_verdict_text(report.verdict));
        return;
    case ControlVerdict::Cancelled:
        return; // the session is ending: its end says why
    default:
        break;
    }
    fail(EXIT_NOT_SENT,
         step_name(step_) + QStringLiteral(" not done: ") + control_verdict_text(report.verdict));
}

void CliRunner::next_step()
{
    if (status_)
        return;
    ++step_;
    phase_ = Phase::Running;
    advance();
}

void CliRunner::expect_not_met()
{
    fail(EXIT_EXPECT_NOT_MET,
         QStringLiteral("%1 not met within %2 s\nreceived since the last send: %3")
             .arg(step_name(step_), seconds_text(options_.timeout_ms), received_excerpt()));
}

// "expect 2 of 3 /PONG \d+/", "send 1 of 3 'PING 42'" (and the run, when there are several).
QString CliRunner::step_name(size_t step) const
{
    const int runs = options_.repeat.value_or(1);
    if (step >= options_.steps.size())
        return QStringLiteral("the pause after run %1 of %2").arg(run_).arg(runs);
    const ScriptStep &s = options_.steps[step];
    QString what;
    switch (s.kind) {
    case ScriptStep::Kind::Send:
        what = QStringLiteral("send %1 of %2 '%3'");
        break;
    case ScriptStep::Kind::SendHex:
        what = QStringLiteral("send-hex %1 of %2 '%3'");
        break;
    case ScriptStep::Kind::Expect:
        what = QStringLiteral("expect %1 of %2 /%3/");
        break;
    case ScriptStep::Kind::Dtr:
        what = QStringLiteral("dtr %1 of %2 '%3'");
        break;
    case ScriptStep::Kind::Rts:
        what = QStringLiteral("rts %1 of %2 '%3'");
        break;
    case ScriptStep::Kind::Break:
        what = QStringLiteral("break %1 of %2 '%3'");
        break;
    case ScriptStep::Kind::Pause:
        what = QStringLiteral("pause %1 of %2 '%3'");
        break;
    }
    QString name = what.arg(step + 1).arg(options_.steps.size()).arg(text_of(s.argument));
    if (runs > 1)
        name += QStringLiteral(" (run %1 of %2)").arg(run_).arg(runs);
    return name;
}

QString CliRunner::received_excerpt() const
{
    if (received_.isEmpty())
        return QStringLiteral("nothing");
    if (received_.size() <= MAX_RECEIVED_SHOWN)
        return escape_bytes(received_);
    int from = received_.size() - MAX_RECEIVED_SHOWN;
    // Start on a character: no part of one shown as bytes that were never sent that way.
    for (int skipped = 0; skipped < 3 && (quint8(received_[from]) & 0xC0) == 0x80; ++skipped)
        ++from;
    return QStringLiteral("(%1 bytes, the last %2 shown) ...")
               .arg(received_.size())
               .arg(received_.size() - from)
        + escape_bytes(received_.mid(from));
}

// --- without a script ------------------------------------------------------------------------

void CliRunner::start_interactive()
{
    phase_ = Phase::Interactive;
    InputSender::Form form;
    form.raw = options_.raw;
    form.escapes = options_.escapes;
    form.datagrams = options_.mode == Mode::UdpClient || options_.mode == Mode::UdpServer;
    form.goes_on_after_a_failure = options_.reconnect;
    input_ = std::make_unique<InputSender>(session(), form);
    connect(input_.get(), &InputSender::line_skipped, this,
            [this](const QString &why) { say_failure(QStringLiteral("line not sent: ") + why); });
    connect(input_.get(), &InputSender::not_sent, this, &CliRunner::input_not_sent);
    connect(input_.get(), &InputSender::input_failed, this, [this](const QString &why) {
        fail(EXIT_INPUT_FAILED,
             QStringLiteral("standard input cannot be read: ") + plain_words(why));
    });
    connect(input_.get(), &InputSender::dropped, this, [this](const SendReport &report) {
        say_failure(QStringLiteral("input ") + report_words(report));
    });
    connect(input_.get(), &InputSender::progressed, this, &CliRunner::on_input_progress);
    if (options_.progress && ProgressMeter::shows_on(err_))
        progress_ = std::make_unique<ProgressMeter>(session(), err_, StdinReader::file_size_left());
    input_->set_open(device_there());
    input_->start();
    // A server waits for its first client (or datagram) at most -t; kept open, as long as it
    // takes.
    if (!device_came_ && !options_.keep_open)
        step_timer_.start(int(options_.timeout_ms));
}

void CliRunner::input_not_sent(const SendReport &report)
{
    if (reconnector_) {
        // Lost with the connection it was on; what comes next goes to the device once back.
        say_failure(QStringLiteral("input ") + report_words(report));
        return;
    }
    // Counted over all of the input, not the last send of it alone.
    const InputSender::Count count = input_->count();
    SendReport of_input = report;
    of_input.sent = count.sent;
    of_input.size = count.given;
    const QString words = count.sent == 0 || count.whole
        ? report_words(of_input)
        : messages::text(messages::VERDICT_PARTLY_SENT_SO_FAR)
              .arg(count.sent)
              .arg(count.given)
              .arg(verdict_words(report.verdict));
    fail(not_sent_status(report, device_gone()), QStringLiteral("input ") + words);
}

void CliRunner::on_input_progress()
{
    if (progress_ && input_->ended() && input_->idle())
        progress_->finish();
    // After the device's end of data, the session ends once the input has gone out to its
    // end, or none has come for DRY_INPUT_MS; no late answer can come.
    if (device_data_ended_ && !status_) {
        if (input_->ended() && input_->idle()) {
            begin_drain(*device_data_ended_);
        } else if (input_->ended() || input_->at_hand() || input_->sending()) {
            dry_timer_.stop();
        } else if (!dry_timer_.isActive()) {
            dry_timer_.start(DRY_INPUT_MS);
        }
        return;
    }
    maybe_linger();
}

void CliRunner::maybe_linger()
{
    if (status_ || phase_ != Phase::Interactive || !input_ || !input_->ended() || !input_->idle()
        || !device_came_ || serves_until_device_ends() || linger_timer_.isActive())
        return;
    // As ncat does: the device reads to the end of the data and may answer, or close, which
    // ends the session before the linger has passed. Not while answers may still be sent.
    const bool stream = options_.mode == Mode::TcpClient || options_.mode == Mode::TcpServer;
    if (stream && !options_.answers)
        session().end_sending();
    linger_timer_.start(int(options_.linger_ms.value_or(1000)));
}

bool CliRunner::device_there() const
{
    return session_->peer_status().link == PeerStatus::Link::Open;
}

bool CliRunner::passes_input_on() const
{
    return phase_ == Phase::Interactive && options_.mode == Mode::TcpClient && !options_.answers
        && input_ && !(input_->ended() && input_->idle());
}

bool CliRunner::serves_until_device_ends() const
{
    return options_.keep_open || (options_.answers && !options_.linger_ms);
}

QString CliRunner::no_first_client_text() const
{
    const QString limit = seconds_text(options_.timeout_ms);
    if (options_.mode == Mode::TcpServer)
        return QStringLiteral("no client connected within %1 s").arg(limit);
    return QStringLiteral("no datagram arrived within %1 s").arg(limit);
}

// --- the device's end ------------------------------------------------------------------------

void CliRunner::begin_drain(const PeerStatus &status)
{
    if (ending_)
        return;
    ending_ = status;
    // Whatever the script waits for, the answer is now in what the device sent before.
    step_timer_.stop();
    drained_bytes_ = session().counters().received;
    drain_clock_.start();
    drain_timer_.start();
    check_drain();
}

void CliRunner::check_drain()
{
    const quint64 taken = session().counters().received;
    if (taken != drained_bytes_) {
        drained_bytes_ = taken;
        drain_clock_.restart();
    }
    if (!drained() && drain_clock_.elapsed() < DRAIN_STALL_MS)
        return;
    drain_timer_.stop();
    // Steps that its last bytes let go on run first.
    QMetaObject::invokeMethod(
        this, [this] { device_ended(); }, Qt::QueuedConnection);
}

bool CliRunner::drained() { return session().received_everything() && !session().sending(); }

void CliRunner::device_ended()
{
    if (status_ || !ending_)
        return;
    const bool closed = ending_->link == PeerStatus::Link::Closed;
    const QString what = end_text(*ending_);
    if (!options_.scripted()) {
        // Input read and not sent is data given that did not arrive.
        const qint64 unsent = input_ ? input_->waiting_bytes() : 0;
        if (closed && unsent == 0) {
            say(what);
            finish(EXIT_OK);
        } else if (closed) {
            fail(EXIT_DEVICE_ENDED,
                 what + QStringLiteral(" before %1 bytes of input were sent").arg(unsent));
        } else {
            fail(EXIT_DEVICE_ENDED, what);
        }
        return;
    }
    QString message = what + QStringLiteral(" before the script ended, at ") + step_name(step_);
    if (step_ < options_.steps.size() && options_.steps[step_].kind == ScriptStep::Kind::Expect)
        message += QStringLiteral("\nreceived since the last send: ") + received_excerpt();
    fail(EXIT_DEVICE_ENDED, message);
}

QString CliRunner::end_text(const PeerStatus &status) const
{
    const bool closed = status.link == PeerStatus::Link::Closed;
    QString what = closed ? QStringLiteral("the device closed the connection")
                          : QStringLiteral("the device reset the connection");
    if (!closed && !status.message.isEmpty())
        what += QStringLiteral(" (") + plain_words(status.message) + QLatin1Char(')');
    // A port that went away says so itself ("the port went away (input/output error)").
    if (options_.mode == Mode::Serial && !status.message.isEmpty())
        what = target_text(options_) + QStringLiteral(": ") + status.message;
    return what;
}

// --- reconnecting ----------------------------------------------------------------------------

void CliRunner::on_device_gone_for_now(const PeerStatus &status)
{
    say(end_text(status) + QStringLiteral("; reconnecting"));
}

void CliRunner::on_reconnected(int attempt)
{
    if (status_)
        return;
    const QString label = QString::fromLatin1(mode_label(options_.mode));
    // Where it is now: a serial port found again under another name says that name.
    const SessionSettings &now = session().settings();
    const QString where = now.serial ? now.serial->port : target_text(options_);
    say(QStringLiteral("reconnected: %1 %2%3 (attempt %4)")
            .arg(label, options_.mode == Mode::Serial ? QString() : QStringLiteral("to "), where)
            .arg(attempt));
    if (input_)
        input_->set_open(device_there());
}

bool CliRunner::device_gone() const
{
    const PeerStatus::Link link = session_->peer_status().link;
    if (link == PeerStatus::Link::Closed || link == PeerStatus::Link::Reset)
        return true;
    const std::optional<SendVerdict> why = session_->why_not_sendable();
    return why == SendVerdict::DeviceReset || why == SendVerdict::PortGone;
}

// --- the end ---------------------------------------------------------------------------------

void CliRunner::watch_interrupts(int descriptor)
{
    out_.set_wake(descriptor);
    err_.set_wake(descriptor);
}

void CliRunner::interrupt()
{
    out_.ending();
    err_.ending();
    if (status_) {
        // Asked again while the session closes: no more waiting.
        if (!exit_emitted_) {
            exit_emitted_ = true;
            write_out(printer_.finish());
            emit finished(*status_);
        }
        return;
    }
    say(QStringLiteral("interrupted"));
    finish(options_.scripted() ? EXIT_INTERRUPTED : EXIT_OK);
}

void CliRunner::internal_failure()
{
    if (!status_)
        finish(EXIT_INTERNAL_FAILURE);
}

void CliRunner::fail(int status, const QString &message)
{
    if (status_)
        return;
    say_failure(message);
    finish(status);
}

void CliRunner::finish(int status)
{
    if (status_)
        return;
    status_ = status;
    for (QTimer *timer : {&step_timer_, &pause_timer_, &step_pause_timer_, &linger_timer_,
                          &drain_timer_, &dry_timer_})
        timer->stop();
    if (input_)
        input_->stop();
    if (progress_)
        progress_->finish();
    // From the event loop: a finish may be decided inside one of the session's own signals.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (session().state() == Session::State::Closed)
                on_closed();
            else
                session().close();
        },
        Qt::QueuedConnection);
}

void CliRunner::say(const QString &line)
{
    if (!options_.quiet)
        say_failure(line);
}

void CliRunner::say_failure(const QString &line)
{
    if (progress_)
        progress_->make_room();
    QByteArray text;
    for (const QString &part : line.split(QLatin1Char('\n')))
        text += QByteArray::fromStdString(prog_) + ": " + part.toUtf8() + '\n';
    err_.write(text);
}

void CliRunner::write_out(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    out_.write(bytes);
}

} // namespace tandrel::cli
