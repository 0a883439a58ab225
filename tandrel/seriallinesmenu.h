#pragma once

#include "session/controlreport.h"
#include "session/linestatewatcher.h"
#include "session/session.h"

#include <QObject>

class QAction;
class QMenu;
class QStatusBar;
class QWidget;

namespace tandrel {

class LineStatesView;
class StoredSettings;

// A serial port's control lines in the Connection menu: DTR and RTS (checked while on),
// Pulse DTR, Pulse RTS and Send Break (for the lengths Pulse and Break Lengths... sets), usable
// only while a serial port is open (DTR and RTS only on a port that has them, RTS not under
// RTS/CTS flow control); and the lines the device drives in the status bar. Everything goes
// to the port through the session, in order with the sends.
class SerialLinesMenu final : public QObject {
    Q_OBJECT

public:
    SerialLinesMenu(QMenu &menu, Session &session, StoredSettings &stored, QStatusBar &bar,
                    QWidget *parent);

    LineStateWatcher &watcher() { return watcher_; }

    QAction *dtr = nullptr;
    QAction *rts = nullptr;
    QAction *pulse_dtr = nullptr;
    QAction *pulse_rts = nullptr;
    QAction *send_break = nullptr;
    QAction *lengths = nullptr;
    LineStatesView *states = nullptr;

signals:
    // For a few seconds in the status bar.
    void status(const QString &text);

private:
    void refresh();
    void act(const tessary::LineAction &action);
    void control_finished(const ControlReport &report);
    void ask_lengths();

    Session &session_;
    StoredSettings &stored_;
    QWidget &parent_;
    LineStateWatcher watcher_;
};

} // namespace tandrel
