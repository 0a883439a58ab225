#include "tandrel/statusview.h"

#include "session/capturerecorder.h"
#include "session/connectiontext.h"
#include "session/messages.h"
#include "session/repeater.h"
#include "session/verdictwords.h"
#include "tandrel/recentconnection.h"

#include "tessary/constants.h"

#include <QDir>
#include <QLocale>
#include <QStatusBar>
#include <QTime>

namespace tandrel {

namespace {

using messages::text;

// A peer's address, or "a client" where it went before it was accepted, its address with it.
QString waiting_text(const std::optional<tessary::PeerAddress> &peer)
{
    return peer && !peer->host.empty() ? peer_text(peer) : text(messages::CLIENT_UNNAMED);
}

// The state's colours: dark enough to read on a light bar, told apart without colour too.
constexpr const char *STATE_IDLE = "#606060";
constexpr const char *STATE_UNDER_WAY = "#8a6d00";
constexpr const char *STATE_OPEN = "#1e7b1e";
constexpr const char *STATE_ENDED = "#b00020";

} // namespace

StatusView::StatusView(QStatusBar &bar, const Session &session, const Repeater &repeater,
                       const CaptureRecorder &capture, QObject *parent)
    : QObject(parent),
      bar_(bar),
      session_(session),
      repeater_(repeater),
      capture_(capture)
{
    // All permanent: the bar neither hides them for a message nor draws a message of its own
    // over them, since its message area (left of the first permanent widget) is empty. The
    // message shows in message_label instead, cut to fit like the status.
    state_label = new QLabel(&bar);
    state_label->setTextFormat(Qt::PlainText);
    state_label->hide();
    bar.addPermanentWidget(state_label);
    status_label = new ElidedLabel(&bar);
    status_label->setText(text(messages::STATUS_NOT_CONNECTED));
    bar.addPermanentWidget(status_label, 1);
    message_label = new ElidedLabel(&bar);
    message_label->hide();
    bar.addPermanentWidget(message_label, 1);
    activity_label = new ElidedLabel(&bar);
    activity_label->hide();
    bar.addPermanentWidget(activity_label);
    counters_label = new QLabel(session.counters().text(), &bar);
    bar.addPermanentWidget(counters_label);
    // In place of the status while it shows; the state's word stands in for the status
    // beside it.
    connect(&bar, &QStatusBar::messageChanged, this, [this](const QString &message) {
        message_label->setText(message);
        message_label->setVisible(!message.isEmpty());
        state_label->setVisible(!message.isEmpty());
        status_label->setVisible(message.isEmpty());
        if (message.isEmpty())
            routine_shown_ = false;
    });

    connect(&session, &Session::state_changed, this, [this] { refresh(); });
    connect(&session, &Session::requests_changed, this, [this] { refresh(); });
    connect(&session, &Session::peer_changed, this, &StatusView::show_peer);
    connect(&session, &Session::counters_changed, this,
            [this](const ByteCounters &counters) { counters_label->setText(counters.text()); });
    connect(&session, &Session::send_finished, this, &StatusView::show_send);
    connect(&repeater, &Repeater::changed, this, [this] { show_activity(); });
    connect(&capture, &CaptureRecorder::changed, this, [this] { show_activity(); });
    connect(&session, &Session::send_waiting_for_client, this,
            [this] { show_transient(text(messages::STATUS_SENDING)); });
    connect(&session, &Session::undecodable_received, this, [this](qint64 size) {
        if (undecodable_hint_)
            show_transient(text(messages::STATUS_UNDECODABLE).arg(size));
    });
    show_state();
}

void StatusView::show_transient(const QString &message) { show_message(message, false); }

void StatusView::show_message(const QString &message, bool routine)
{
    // A send that simply went out does not cut short what the operator has yet to read.
    if (routine && !bar_.currentMessage().isEmpty() && !routine_shown_)
        return;
    routine_shown_ = routine;
    if (!routine)
        remember(message);
    bar_.showMessage(message, messages::STATUS_MESSAGE_MS);
}

void StatusView::remember(const QString &message)
{
    // The tip holds the words said before this one: none is lost for having been replaced.
    const QStringList earlier = recent_;
    message_label->setToolTip(earlier.isEmpty() ? QString()
                                                : text(messages::STATUS_EARLIER) + QLatin1Char('\n')
                                      + earlier.join(QLatin1Char('\n')));
    recent_.push_front(QTime::currentTime().toString(QStringLiteral("HH:mm:ss ")) + message);
    while (recent_.size() > RECENT_MESSAGES)
        recent_.pop_back();
}

QString StatusView::label() const { return connection_label(session_.settings()); }

QString StatusView::where() const { return connection_where(session_.settings()); }

// Connected, with what is known of the device side.
QString StatusView::connected_text() const
{
    const SessionSettings &settings = session_.settings();
    const PeerStatus &peer = session_.peer_status();
    const QString label = this->label();
    const QString where = this->where();
    const QString connected = text(messages::STATUS_CONNECTED).arg(label, where);
    const bool tcp_server = settings.mode == tessary::Mode::TcpServer;
    const bool udp_server = settings.mode == tessary::Mode::UdpServer;
    QString shown = connected;
    switch (peer.link) {
    case PeerStatus::Link::WaitingFor:
        shown = text(tcp_server ? messages::STATUS_WAITING_CLIENT : messages::STATUS_WAITING_SENDER)
                    .arg(connected);
        break;
    case PeerStatus::Link::Open:
        if (tcp_server)
            shown = text(messages::STATUS_CLIENT).arg(connected, client_text(peer.peer));
        else if (udp_server)
            shown = text(messages::STATUS_ANSWERING).arg(connected, peer_text(peer.peer));
        break;
    case PeerStatus::Link::Closed:
        if (!tcp_server)
            return text(messages::STATUS_DEVICE_CLOSED).arg(label, where);
        shown = text(messages::STATUS_CLIENT_CLOSED).arg(connected, client_text(peer.peer));
        break;
    case PeerStatus::Link::Reset:
        if (settings.serial)
            return port_gone_text();
        if (!tcp_server)
            return text(messages::STATUS_DEVICE_RESET).arg(label, where, peer.message);
        shown = text(messages::STATUS_CLIENT_RESET).arg(connected, client_text(peer.peer));
        break;
    }
    if (peer.waiting)
        shown = text(messages::STATUS_CLIENT_WAITS).arg(shown, waiting_text(peer.waiting));
    return shown;
}

QString StatusView::port_gone_text() const
{
    return text(messages::STATUS_PORT_GONE)
        .arg(session_.settings().serial->port, session_.peer_status().message);
}

QString StatusView::disconnecting_text() const
{
    return text(session_.close_requested() ? messages::STATUS_CLOSING
                                           : messages::STATUS_DISCONNECTING);
}

void StatusView::refresh()
{
    const QString label = this->label();
    const QString where = this->where();
    QString shown;
    switch (session_.state()) {
    case Session::State::Idle:
    case Session::State::Closed:
        // A port that went away ended the connection: that stays said until the next one.
        shown = session_.settings().serial && session_.peer_status().link == PeerStatus::Link::Reset
            ? port_gone_text()
            : text(messages::STATUS_NOT_CONNECTED);
        break;
    case Session::State::Connecting:
        shown = text(messages::STATUS_CONNECTING).arg(label, where);
        break;
    case Session::State::Connected:
        shown = connected_text();
        break;
    case Session::State::FailedConnect:
        shown = text(messages::STATUS_CONNECT_FAILED).arg(label, where);
        break;
    case Session::State::Disconnecting:
        shown = session_.wants_connection() ? text(messages::STATUS_CONNECT_WAITS)
                                            : disconnecting_text();
        break;
    }
    if (!reconnect_text_.isEmpty() && session_.state() != Session::State::Connected)
        shown = reconnect_text_;
    status_label->setText(shown);
    show_state();
}

// The state in one word or two, and a colour: what is left of the status when a passing
// message stands in its place, and what a glance at the window's smallest size reads.
void StatusView::show_state()
{
    const PeerStatus &peer = session_.peer_status();
    const bool serial = session_.settings().serial.has_value();
    const bool clients = !serial && session_.settings().mode == tessary::Mode::TcpServer;
    const char *word = messages::STATE_NOT_CONNECTED;
    const char *colour = STATE_IDLE;
    switch (session_.state()) {
    case Session::State::Idle:
    case Session::State::Closed:
        if (serial && peer.link == PeerStatus::Link::Reset) {
            word = messages::STATE_PORT_GONE;
            colour = STATE_ENDED;
        }
        break;
    case Session::State::Connecting:
        word = messages::STATE_CONNECTING;
        colour = STATE_UNDER_WAY;
        break;
    case Session::State::Connected:
        word = messages::STATE_CONNECTED;
        colour = STATE_OPEN;
        // A server whose client has gone still serves the next.
        if (!clients && peer.link == PeerStatus::Link::Closed) {
            word = messages::STATE_CLOSED;
            colour = STATE_ENDED;
        } else if (!clients && peer.link == PeerStatus::Link::Reset) {
            word = serial ? messages::STATE_PORT_GONE : messages::STATE_RESET;
            colour = STATE_ENDED;
        }
        break;
    case Session::State::FailedConnect:
        word = messages::STATE_FAILED;
        colour = STATE_ENDED;
        break;
    case Session::State::Disconnecting:
        word = messages::STATE_DISCONNECTING;
        colour = STATE_UNDER_WAY;
        break;
    }
    // Between a reconnect's attempts the session is idle, but the connection is on its way.
    if (!reconnect_text_.isEmpty() && session_.state() != Session::State::Connected) {
        word = messages::STATE_RECONNECTING;
        colour = STATE_UNDER_WAY;
    }
    state_label->setText(QStringLiteral("\u25CF ") + text(word));
    state_label->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(QLatin1String(colour)));
    state_label->setToolTip(status_label->text());
}

void StatusView::set_reconnect_text(const QString &text)
{
    reconnect_text_ = text;
    refresh();
}

void StatusView::show_send(const SendReport &report)
{
    // A repeat's sends show in its own count, not one by one; a file's in its progress.
    if ((report.origin == SendOrigin::Repeat && report.verdict == SendVerdict::Sent)
        || report.origin == SendOrigin::File)
        return;
    // What went out by itself (an answer) gives way; what the operator sent is told.
    const bool by_itself =
        report.origin != SendOrigin::Operator && report.origin != SendOrigin::Command;
    show_message(report_sentence(report), report.verdict == SendVerdict::Sent && by_itself);
}

void StatusView::show_activity()
{
    QStringList shown;
    const RepeatStatus &repeat = repeater_.status();
    // count is set only for a repeat with an end: 3 sent of 10 shows both numbers, an endless
    // repeat shows just the 3.
    if (repeat.running)
        shown << (repeat.count
                      ? text(messages::STATUS_REPEATING_OF).arg(repeat.sent).arg(*repeat.count)
                      : text(messages::STATUS_REPEATING).arg(repeat.sent));
    const CaptureStatus &capture = capture_.status();
    if (capture.running)
        shown << text(messages::STATUS_CAPTURING)
                     .arg(QLocale::system().formattedDataSize(capture.bytes));
    // The empty tip matters once a capture has stopped, or the path of the old file would stay.
    activity_label->setToolTip(
        capture.running
            ? text(messages::STATUS_CAPTURING_TIP).arg(QDir::toNativeSeparators(capture.path))
            : QString());
    if (rules_on_ > 0)
        shown << text(messages::STATUS_RULES_ON).arg(rules_on_);
    activity_label->setText(shown.join(QStringLiteral(" \u00B7 ")));
    activity_label->setVisible(!shown.isEmpty());
}

void StatusView::set_rules_on(int count)
{
    // Kept in a field because show_activity also runs for the repeater and the capture, and has to
    // show the rules again each time.
    rules_on_ = count;
    show_activity();
}

void StatusView::show_peer(const PeerStatus &) { refresh(); }

} // namespace tandrel
