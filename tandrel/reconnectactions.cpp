/*
 * Gives the operator a menu entry to reconnect now and one to switch automatic reconnecting, and
 * words a reconnect's progress for the status bar. Both entries pass their work to the
 * Reconnector, which holds the state; the wording depends only on the status and settings passed
 * in. Nothing here listens for session changes, so the owner has to call refresh on them.
 */
#include "tandrel/reconnectactions.h"

#include "session/connectiontext.h"
#include "session/messages.h"
#include "tandrel/widgethelpers.h"

#include <QRegularExpression>
#include <QtMath>

namespace tandrel {

namespace {

using messages::text;

// "0.5", "2": tenths of a second where there are any.
QString seconds_text(int ms) { return QString::number(qRound(ms / 100.0) / 10.0); }

// The platform's words without its number ("[Errno 111] "), which the narrow bar cannot spare.
QString short_reason(QString why)
{
    // Anchored at the start: "[Errno 111] Connection refused" becomes "Connection refused", and a
    // reason without such a prefix stays whole.
    static const QRegularExpression number(QStringLiteral("^\\[Errno -?\\d+\\] "));
    return why.remove(number);
}

} // namespace

QString reconnect_status_text(const ReconnectStatus &status, const SessionSettings &settings)
{
    switch (status.phase) {
    case ReconnectStatus::Phase::Off:
    case ReconnectStatus::Phase::Draining:
        break;
    case ReconnectStatus::Phase::Waiting:
        if (status.last_failure.isEmpty())
            return text(messages::STATUS_RECONNECT_WAITS)
                .arg(status.attempt)
                .arg(seconds_text(status.delay_ms));
        // The attempt counted is the one to come, so the failure belongs to the one before it:
        // attempt 3 is shown with the reason attempt 2 failed. The reason goes in last, so a "%1"
        // inside it is not filled by a later arg.
        return text(messages::STATUS_RECONNECT_WAITS_AFTER)
            .arg(status.attempt)
            .arg(seconds_text(status.delay_ms))
            .arg(status.attempt - 1)
            .arg(short_reason(status.last_failure));
    case ReconnectStatus::Phase::Attempting:
        return text(messages::STATUS_RECONNECT_TRYING)
            .arg(status.attempt)
            .arg(connection_label(settings), connection_where(settings));
    }
    return QString();
}

ReconnectActions::ReconnectActions(QMenu &connection_menu, Reconnector &reconnector,
                                   QObject *parent)
    : QObject(parent),
      reconnector_(reconnector)
{
    reconnect_action =
        add_action(&connection_menu, messages::ACTION_RECONNECT, QKeySequence(Qt::Key_F6));
    connect(reconnect_action, &QAction::triggered, this,
            guarded([this] { reconnector_.reconnect(); }));
    automatic_action = add_action(&connection_menu, messages::ACTION_RECONNECT_AUTOMATICALLY,
                                  QKeySequence(), true);
    connect(automatic_action, &QAction::toggled, this, [this](bool on) {
        tessary::run_guarded([this, on] { reconnector_.set_automatic(on); });
    });
    // Sets the entry's state for the time before the first session change.
    refresh();
}

void ReconnectActions::refresh() { reconnect_action->setEnabled(reconnector_.can_reconnect()); }

} // namespace tandrel
