#include "session/reconnector.h"

#include "session/messages.h"

#include "tessary/error.h"

#include <algorithm>

namespace tandrel {

namespace {

using messages::text;

QString seconds_text(qint64 ms) { return QString::number(double(ms) / 1000.0, 'f', 1); }

} // namespace

bool operator==(const ReconnectStatus &a, const ReconnectStatus &b)
{
    return a.phase == b.phase && a.attempt == b.attempt && a.delay_ms == b.delay_ms
        && a.last_failure == b.last_failure;
}

Reconnector::Reconnector(Session &session, QObject *parent) : QObject(parent), session_(session)
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &Reconnector::on_timer);
    connect(&session_, &Session::state_changed, this, &Reconnector::on_state);
    connect(&session_, &Session::peer_changed, this, &Reconnector::on_peer);
    connect(&session_, &Session::set_up_failed, this, &Reconnector::on_set_up_failed);
    connect(&session_, &Session::port_changed, this, &Reconnector::on_port);
}

int Reconnector::delay_before(int attempt)
{
    // Doubled from the first, without running past the longest (or out of an int).
    const int doublings = std::clamp(attempt - 1, 0, 16);
    return std::min(FIRST_DELAY_MS << doublings, LONGEST_DELAY_MS);
}

void Reconnector::set_automatic(bool on)
{
    if (on == automatic_)
        return;
    automatic_ = on;
    if (!on) {
        stop();
        return;
    }
    if (session_.state() != Session::State::Connected)
        return;
    // Switched on after the device has ended the connection: reconnected all the same.
    if (device_ended(session_.peer_status()))
        begin_draining();
}

bool Reconnector::can_reconnect() const
{
    return settings_ && (status_.active() || session_.wants_connection());
}

void Reconnector::reconnect()
{
    if (!can_reconnect())
        return;
    switch (status_.phase) {
    case ReconnectStatus::Phase::Attempting:
        return; // on its way already
    case ReconnectStatus::Phase::Waiting:
        timer_.stop();
        attempt();
        return;
    case ReconnectStatus::Phase::Draining:
        timer_.stop();
        own_disconnect_ = true;
        ending_quietly_ = true;
        session_.disconnect_from();
        attempt();
        return;
    case ReconnectStatus::Phase::Off:
        break;
    }
    on_request_ = true;
    // A failure that ending the connection raises is reported, as at the operator's Disconnect.
    own_disconnect_ = true;
    session_.disconnect_from();
    if (automatic_) {
        // An attempt that fails is followed by more, as after the device's end.
        since_end_.start();
        set_status({ReconnectStatus::Phase::Waiting, 1, 0, QString()});
        attempt();
        return;
    }
    own_connect_ = true;
    session_.connect_again(*settings_);
}

void Reconnector::stop()
{
    const ReconnectStatus &now = status_;
    if (now.phase == ReconnectStatus::Phase::Waiting
        || now.phase == ReconnectStatus::Phase::Attempting) {
        const int made = now.attempt - (now.phase == ReconnectStatus::Phase::Waiting ? 1 : 0);
        session_.note(text(messages::NOTE_RECONNECT_STOPPED).arg(made));
    }
    const bool connecting = now.phase == ReconnectStatus::Phase::Attempting;
    finish();
    if (connecting)
        session_.disconnect_from();
}

void Reconnector::finish()
{
    timer_.stop();
    on_request_ = false;
    own_connect_ = false;
    set_status(ReconnectStatus());
}

// --- what the session says -----------------------------------------------------------------

void Reconnector::on_state(Session::State state)
{
    switch (state) {
    case Session::State::Connecting:
        own_disconnect_ = false;
        ending_quietly_ = false;
        if (std::exchange(own_connect_, false)) {
            emit connecting();
            return;
        }
        // The operator's Connect: the connection to make again from now on.
        finish();
        settings_ = session_.settings();
        device_.reset();
        return;
    case Session::State::Connected:
        if (on_request_ || status_.phase == ReconnectStatus::Phase::Attempting)
            connected();
        return;
    case Session::State::Disconnecting:
        if (std::exchange(own_disconnect_, false))
            return;
        // A port gone is let go of by the session itself: the reconnect under way goes on.
        if (session_.ending_for_a_gone_port() && status_.phase != ReconnectStatus::Phase::Off)
            return;
        // The operator's Disconnect, or the session's close: no more attempts.
        finish();
        return;
    case Session::State::Closed:
        finish();
        return;
    case Session::State::Idle:
    case Session::State::FailedConnect:
        return;
    }
}

void Reconnector::on_peer(const PeerStatus &status)
{
    if (automatic_ && status_.phase == ReconnectStatus::Phase::Off
        && session_.state() == Session::State::Connected && device_ended(status))
        begin_draining();
}

void Reconnector::on_port(const tessary::PortStatus &status)
{
    if (status.identity.identifiable())
        device_ = status.identity;
}

bool Reconnector::device_ended(const PeerStatus &status) const
{
    const SessionSettings &settings = session_.settings();
    const bool reconnectable = settings.is_serial() || settings.mode == tessary::Mode::TcpClient;
    return reconnectable
        && (status.link == PeerStatus::Link::Closed || status.link == PeerStatus::Link::Reset);
}

void Reconnector::on_set_up_failed(const std::exception_ptr &failure)
{
    if (status_.phase != ReconnectStatus::Phase::Attempting)
        return; // the operator's Connect: the face tells why
    const int failed = status_.attempt;
    own_disconnect_ = true;
    ending_quietly_ = true;
    session_.disconnect_from();
    ReconnectStatus waiting = status_;
    waiting.last_failure = QString::fromStdString(tessary::failure_message(failure));
    set_status(waiting);
    wait_for(failed + 1, delay_before(failed + 1));
    emit attempt_failed(failed, waiting.last_failure);
}

void Reconnector::on_timer()
{
    switch (status_.phase) {
    case ReconnectStatus::Phase::Draining:
        if (session_.received_everything() || since_end_.elapsed() >= DRAIN_LIMIT_MS)
            let_go_and_wait();
        else
            timer_.start(DRAIN_CHECK_MS);
        return;
    case ReconnectStatus::Phase::Waiting:
        attempt();
        return;
    case ReconnectStatus::Phase::Off:
    case ReconnectStatus::Phase::Attempting:
        return;
    }
}

// --- the steps of a reconnect --------------------------------------------------------------

void Reconnector::begin_draining()
{
    since_end_.start();
    set_status({ReconnectStatus::Phase::Draining, 1, 0, QString()});
    timer_.start(DRAIN_CHECK_MS);
}

// The connection is let go as soon as what the device sent is in: a USB adapter's port held
// open meanwhile would come back under another name.
void Reconnector::let_go_and_wait()
{
    own_disconnect_ = true;
    ending_quietly_ = true;
    session_.disconnect_from();
    wait_for(1, int(std::max<qint64>(0, delay_before(1) - since_end_.elapsed())));
}

void Reconnector::wait_for(int attempt, int delay_ms)
{
    set_status({ReconnectStatus::Phase::Waiting, attempt, delay_ms, status_.last_failure});
    timer_.start(delay_ms);
}

void Reconnector::attempt()
{
    ReconnectStatus trying = status_;
    trying.phase = ReconnectStatus::Phase::Attempting;
    trying.delay_ms = 0;
    set_status(trying);
    own_connect_ = true;
    session_.connect_again(settings_now());
}

void Reconnector::connected()
{
    const int attempt = on_request_ ? 0 : status_.attempt;
    const QString words = on_request_
        ? text(messages::NOTE_RECONNECTED_ON_REQUEST)
        : text(messages::NOTE_RECONNECTED).arg(attempt).arg(seconds_text(since_end_.elapsed()));
    finish();
    // After the session's own note of the Connect, which follows this state.
    QMetaObject::invokeMethod(
        this, [this, words] { session_.note(words); }, Qt::QueuedConnection);
    emit reconnected(attempt);
}

SessionSettings Reconnector::settings_now() const
{
    SessionSettings settings = *settings_;
    if (settings.serial && device_) {
        if (const std::optional<tessary::PortIdentity> port =
                tessary::find_port(device_->serial_number, device_->vendor_id, device_->product_id))
            settings.serial->port = port->location;
    }
    return settings;
}

void Reconnector::set_status(ReconnectStatus status)
{
    if (status == status_)
        return;
    status_ = std::move(status);
    emit changed(status_);
}

} // namespace tandrel
