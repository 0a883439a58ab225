#pragma once

#include "session/session.h"
#include "tandrel/elidedlabel.h"

#include <QLabel>
#include <QObject>
#include <QString>

class QStatusBar;

namespace tandrel {

class CaptureRecorder;
class Repeater;

// The window's status bar: what the session is connected to and how the device side stands
// (at the left), the bytes received and sent since Connect (at the right), and for a few
// seconds, in place of the status, what became of a send or another passing event, with the
// connection's state in a word before it: the state is readable at all times. Whatever the
// window's width, the state's word and the counters stay whole and the texts beside them are cut
// short with an ellipsis, their whole text in their tip, rather than running under the
// counters. A send that simply went out never replaces a passing word still shown; the last few
// words are in the tip of the passing field.
class StatusView final : public QObject {
    Q_OBJECT

public:
    StatusView(QStatusBar &bar, const Session &session, const Repeater &repeater,
               const CaptureRecorder &capture, QObject *parent = nullptr);

    // Shows text for a few seconds in place of the connection's status, beside its state's
    // word (the status bar's current message).
    void show_transient(const QString &text);
    // Whether received bytes that are not UTF-8 are announced: not while the pane shows them.
    void set_undecodable_hint(bool on) { undecodable_hint_ = on; }
    // The connection's status as it stands; called when the session changes.
    void refresh();
    // How many automatic answer rules are switched on (shown while any is).
    void set_rules_on(int count);
    // What a reconnect under way says in place of the connection's status, until it is empty.
    void set_reconnect_text(const QString &text);

    // "● Connected", "● Reset", "● Port gone", while a passing message stands in place of the
    // status; the status whole in its tip.
    QLabel *state_label = nullptr;
    ElidedLabel *status_label = nullptr;
    // The passing message, shown in place of status_label while there is one.
    ElidedLabel *message_label = nullptr;
    // The passing words the tip of message_label keeps, newest first.
    static constexpr int RECENT_MESSAGES = 5;
    // What runs on its own: a repeated send, a capture. Hidden when nothing does.
    ElidedLabel *activity_label = nullptr;
    QLabel *counters_label = nullptr;

private:
    // What is connected and where: "TCP Client", "to 127.0.0.1:8234"; "TCP Server",
    // "on 0.0.0.0:8000"; "Serial Port", "/dev/ttyUSB0 at 115200 8N1".
    QString label() const;
    QString where() const;
    QString connected_text() const;
    QString disconnecting_text() const;
    QString port_gone_text() const;
    void show_state();
    // routine: a send that went out, which gives way to any other word still shown.
    void show_message(const QString &message, bool routine);
    void remember(const QString &message);
    void show_send(const SendReport &report);
    void show_peer(const PeerStatus &status);
    void show_activity();

    QStatusBar &bar_;
    const Session &session_;
    const Repeater &repeater_;
    const CaptureRecorder &capture_;
    int rules_on_ = 0;
    QString reconnect_text_;
    bool routine_shown_ = false;
    QStringList recent_;
    bool undecodable_hint_ = true;
};

} // namespace tandrel
