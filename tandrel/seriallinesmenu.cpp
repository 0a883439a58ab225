/*
 * Puts a serial port's control lines into a menu and their states into the status bar. The entries
 * build a LineAction, which act hands to the session; the result comes back later through
 * control_finished. What is enabled and checked is not kept here but derived anew in refresh from
 * the session's state, settings and port status. For that reason refresh runs on each of the
 * session's change signals, after every action and after new lengths are set.
 */
#include "tandrel/seriallinesmenu.h"

#include "session/messages.h"
#include "tandrel/linelengthsdialog.h"
#include "tandrel/linestatesview.h"
#include "tandrel/storedsettings.h"
#include "tandrel/widgethelpers.h"

#include <QMenu>
#include <QStatusBar>

namespace tandrel {

namespace {

using messages::text;
using tessary::ControlLine;
using tessary::LineAction;
using Length = StoredSettings::LineLength;

// Leaves kind and length at LineAction's defaults; timed below fills them in for pulses and
// breaks.
LineAction set_line(ControlLine line, bool on)
{
    LineAction action;
    action.line = line;
    action.on = on;
    return action;
}

LineAction timed(LineAction::Kind kind, ControlLine line, std::chrono::milliseconds length)
{
    LineAction action;
    action.kind = kind;
    action.line = line;
    action.length = length;
    return action;
}

} // namespace

SerialLinesMenu::SerialLinesMenu(QMenu &menu, Session &session, StoredSettings &stored,
                                 QStatusBar &bar, QWidget *parent)
    : QObject(parent),
      session_(session),
      stored_(stored),
      parent_(*parent),
      watcher_(session)
{
    menu.addSeparator();
    dtr = add_action(&menu, messages::ACTION_DTR, QKeySequence(), true);
    rts = add_action(&menu, messages::ACTION_RTS, QKeySequence(), true);
    pulse_dtr = add_action(&menu, messages::ACTION_PULSE_DTR, QKeySequence());
    pulse_rts = add_action(&menu, messages::ACTION_PULSE_RTS, QKeySequence());
    send_break = add_action(&menu, messages::ACTION_SEND_BREAK, QKeySequence());
    lengths = add_action(&menu, messages::ACTION_LINE_LENGTHS, QKeySequence());
    // triggered, not toggled: the check follows the line as the port reports it.
    connect(dtr, &QAction::triggered, this,
            guarded([this] { act(set_line(ControlLine::Dtr, dtr->isChecked())); }));
    // Qt flips a checkable entry before it emits triggered, so isChecked is already the state the
    // operator wants. The refresh in act then puts the check back to what the port last reported.
    connect(rts, &QAction::triggered, this,
            guarded([this] { act(set_line(ControlLine::Rts, rts->isChecked())); }));
    // The length is read at each click, so a newly set one holds from the next pulse on.
    const auto pulse = [this](ControlLine line) {
        act(timed(LineAction::Kind::Pulse, line, stored_.line_length(Length::Pulse)));
    };
    connect(pulse_dtr, &QAction::triggered, this, guarded([pulse] { pulse(ControlLine::Dtr); }));
    connect(pulse_rts, &QAction::triggered, this, guarded([pulse] { pulse(ControlLine::Rts); }));
    connect(send_break, &QAction::triggered, this, guarded([this] {
                // timed takes a line whatever the kind; it is Kind::Break that makes this a break
                // rather than a pulse on DTR.
                act(timed(LineAction::Kind::Break, ControlLine::Dtr,
                          stored_.line_length(Length::Break)));
            }));
    connect(lengths, &QAction::triggered, this, guarded([this] { ask_lengths(); }));

    states = new LineStatesView(&bar);
    bar.addPermanentWidget(states);

    // All three signals are needed, because refresh combines the session's state, the peer's link
    // and the port's status.
    connect(&session_, &Session::state_changed, this, [this] { refresh(); });
    connect(&session_, &Session::peer_changed, this, [this] { refresh(); });
    connect(&session_, &Session::port_changed, this, [this] { refresh(); });
    connect(&session_, &Session::control_finished, this, &SerialLinesMenu::control_finished);
    connect(&watcher_, &LineStateWatcher::notice, this, &SerialLinesMenu::status);
    refresh();
}

void SerialLinesMenu::refresh()
{
    const SessionSettings &settings = session_.settings();
    // Connected alone is not enough: the session must be a serial one and its link open as well.
    const bool open = session_.state() == Session::State::Connected && settings.is_serial()
        && session_.peer_status().link == PeerStatus::Link::Open;
    const std::optional<tessary::PortStatus> &port = session_.port_status();
    const bool lines = open && port && port->has_lines;
    // Under RTS/CTS flow control RTS belongs to the flow control, so the operator may not set or
    // pulse it.
    const bool rts_ours =
        settings.serial && settings.serial->flow != tessary::SerialSettings::Flow::RtsCts;
    dtr->setEnabled(lines);
    pulse_dtr->setEnabled(lines);
    rts->setEnabled(lines && rts_ours);
    pulse_rts->setEnabled(lines && rts_ours);
    // A break needs just an open port, not one that has the control lines.
    send_break->setEnabled(open);
    // lines is true only when port holds a value, so testing it first guards the access.
    // setChecked does not emit triggered, so showing the state sends nothing to the port.
    dtr->setChecked(lines && port->lines.dtr);
    rts->setChecked(lines && port->lines.rts);

    const qint64 pulse_ms = stored_.line_length(Length::Pulse).count();
    pulse_dtr->setStatusTip(text(messages::TIP_PULSE).arg(QStringLiteral("DTR")).arg(pulse_ms));
    pulse_rts->setStatusTip(text(messages::TIP_PULSE).arg(QStringLiteral("RTS")).arg(pulse_ms));
    send_break->setStatusTip(
        text(messages::TIP_BREAK).arg(stored_.line_length(Length::Break).count()));
    // A port that is not open passes no status, even if the session still holds one.
    states->show_status(open ? port : std::nullopt);
}

void SerialLinesMenu::act(const tessary::LineAction &action)
{
    // The origin given here is what control_finished later knows the operator's own actions by.
    session_.control(action, SendOrigin::Operator);
    // Until the port says otherwise, the check stays where the line is.
    refresh();
}

void SerialLinesMenu::control_finished(const ControlReport &report)
{
    // Actions from other origins get no message here.
    if (report.origin != SendOrigin::Operator)
        return;
    const QString what = tessary::action_text(report.action);
    if (report.verdict == ControlVerdict::Done)
        emit status(text(messages::STATUS_LINES_DONE).arg(what));
    else
        emit status(
            text(messages::STATUS_LINES_NOT_DONE).arg(what, control_verdict_text(report.verdict)));
    refresh();
}

void SerialLinesMenu::ask_lengths()
{
    auto *dialog = new LineLengthsDialog(stored_.line_length(Length::Pulse),
                                         stored_.line_length(Length::Break), &parent_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog does not block, so its answer is taken here. Deletion on close is deferred to the
    // event loop, which keeps the pointer valid while accepted is handled. Cancelling changes
    // nothing.
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        stored_.set_line_length(Length::Pulse, dialog->pulse_length());
        stored_.set_line_length(Length::Break, dialog->break_length());
        // The status tips quote the lengths and have to be written again.
        refresh();
    });
    // open returns at once, which is why the dialog is on the heap and deletes itself.
    dialog->open();
}

} // namespace tandrel
