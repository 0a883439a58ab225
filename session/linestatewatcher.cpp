/*
 * Turns a session's port and control reports into lines of text and hands them back to the session
 * as notes. Each port status is compared with the one kept before it; the first after Connecting
 * is only a starting point, checked for a differing rate and for missing lines.
 */
#include "session/linestatewatcher.h"

#include "session/messages.h"

namespace tandrel {

using messages::text;

LineStateWatcher::LineStateWatcher(Session &session, QObject *parent)
    : QObject(parent),
      session_(session)
{
    connect(&session_, &Session::state_changed, this, [this](Session::State state) {
        if (state == Session::State::Connecting) {
            // Forgotten as a connection starts, so that its first status is not compared with the
            // last one of the connection before.
            last_.reset();
            no_lines_said_ = false;
        }
    });
    connect(&session_, &Session::port_changed, this, &LineStateWatcher::port_changed);
    connect(&session_, &Session::control_finished, this, &LineStateWatcher::control_finished);
    // Each is a timed line of the transcript too, shown where the views show notes.
    connect(this, &LineStateWatcher::line_event, &session_, &Session::note);
    connect(this, &LineStateWatcher::notice, &session_, &Session::note);
}

void LineStateWatcher::port_changed(const tessary::PortStatus &status)
{
    // Stores the new status whether or not anything is told, so the next comparison starts from
    // it.
    const std::optional<tessary::PortStatus> before = std::exchange(last_, status);
    if (!before) {
        if (status.rate_differs())
            emit notice(text(messages::NOTICE_RATE_DIFFERS)
                            .arg(port_name())
                            .arg(*status.baud_set)
                            .arg(status.baud_asked));
        if (!status.has_lines)
            say_no_lines();
        return;
    }
    for (const QString &change : tessary::input_changes(before->lines, status.lines))
        emit line_event(change);
}

void LineStateWatcher::control_finished(const ControlReport &report)
{
    if (report.verdict == ControlVerdict::Done)
        emit line_event(tessary::action_text(report.action));
    else if (report.verdict == ControlVerdict::NoLines)
        say_no_lines();
}

void LineStateWatcher::say_no_lines()
{
    // Reached from a first port status and from an action that found no lines; whichever comes
    // first sets the flag and speaks.
    if (!std::exchange(no_lines_said_, true))
        emit notice(text(messages::NOTICE_NO_LINES).arg(port_name()));
}

QString LineStateWatcher::port_name() const
{
    const std::optional<tessary::SerialSettings> &serial = session_.settings().serial;
    return serial ? serial->port : QString();
}

} // namespace tandrel
