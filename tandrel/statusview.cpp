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

namespace tandrel {

namespace {

using messages::text;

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
    connect(&bar, &QStatusBar::messageChanged, this, [this](const QString &message) {
        message_label->setText(message);
        message_label->setVisible(!message.isEmpty());
        status_label->setVisible(message.isEmpty());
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
}

void StatusView::show_transient(const QString &message)
{
    bar_.showMessage(message, messages::STATUS_MESSAGE_MS);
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
            shown = text(messages::STATUS_CLIENT).arg(connected, peer_text(peer.peer));
        else if (udp_server)
            shown = text(messages::STATUS_ANSWERING).arg(connected, peer_text(peer.peer));
        break;
    case PeerStatus::Link::Closed:
        if (!tcp_server)
            return text(messages::STATUS_DEVICE_CLOSED).arg(label, where);
        shown = text(messages::STATUS_CLIENT_CLOSED).arg(connected, peer_text(peer.peer));
        break;
    case PeerStatus::Link::Reset:
        if (settings.serial)
            return text(messages::STATUS_PORT_GONE).arg(label, where, peer.message);
        if (!tcp_server)
            return text(messages::STATUS_DEVICE_RESET).arg(label, where, peer.message);
        shown = text(messages::STATUS_CLIENT_RESET).arg(connected, peer_text(peer.peer));
        break;
    }
    if (peer.waiting)
        shown = text(messages::STATUS_CLIENT_WAITS).arg(shown, peer_text(peer.waiting));
    return shown;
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
        shown = text(messages::STATUS_NOT_CONNECTED);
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
    status_label->setText(shown);
}

void StatusView::show_send(const SendReport &report)
{
    // A repeat's sends show in its own count, not one by one.
    if (report.origin == SendOrigin::Repeat && report.verdict == SendVerdict::Sent)
        return;
    show_transient(report_sentence(report));
}

void StatusView::show_activity()
{
    QStringList shown;
    const RepeatStatus &repeat = repeater_.status();
    if (repeat.running)
        shown << (repeat.count
                      ? text(messages::STATUS_REPEATING_OF).arg(repeat.sent).arg(*repeat.count)
                      : text(messages::STATUS_REPEATING).arg(repeat.sent));
    const CaptureStatus &capture = capture_.status();
    if (capture.running)
        shown << text(messages::STATUS_CAPTURING)
                     .arg(QLocale::system().formattedDataSize(capture.bytes));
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
    rules_on_ = count;
    show_activity();
}

void StatusView::show_peer(const PeerStatus &status)
{
    // A change on the device side is news: it is not left hidden under a passing message.
    if (status.link != last_link_
        && (status.link == PeerStatus::Link::Closed || status.link == PeerStatus::Link::Reset))
        bar_.clearMessage();
    last_link_ = status.link;
    refresh();
}

} // namespace tandrel
