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
// seconds what became of a send or another passing event. Whatever the window's width, the
// counters stay whole and the texts beside them are cut short with an ellipsis, their whole
// text in their tip, rather than running under the counters.
class StatusView final : public QObject {
    Q_OBJECT

public:
    StatusView(QStatusBar &bar, const Session &session, const Repeater &repeater,
               const CaptureRecorder &capture, QObject *parent = nullptr);

    // Shows text for a few seconds in place of the connection's status (the status bar's
    // current message).
    void show_transient(const QString &text);
    // Whether received bytes that are not UTF-8 are announced: not while the pane shows them.
    void set_undecodable_hint(bool on) { undecodable_hint_ = on; }
    // The connection's status as it stands; called when the session changes.
    void refresh();
    // How many automatic answer rules are switched on (shown while any is).
    void set_rules_on(int count);

    ElidedLabel *status_label = nullptr;
    // The passing message, shown in place of status_label while there is one.
    ElidedLabel *message_label = nullptr;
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
    void show_send(const SendReport &report);
    void show_peer(const PeerStatus &status);
    void show_activity();

    QStatusBar &bar_;
    const Session &session_;
    const Repeater &repeater_;
    const CaptureRecorder &capture_;
    PeerStatus::Link last_link_ = PeerStatus::Link::Open;
    int rules_on_ = 0;
    bool undecodable_hint_ = true;
};

} // namespace tandrel
