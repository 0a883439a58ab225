#pragma once

#include "session/reconnector.h"

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QString>

namespace tandrel {

// Connection, Reconnect (F6) and Reconnect Automatically (checkable, off when the window
// opens): the operator's side of the Reconnector. Reconnect is offered while there is a
// connection to make again.
class ReconnectActions final : public QObject {
    Q_OBJECT

public:
    ReconnectActions(QMenu &connection_menu, Reconnector &reconnector, QObject *parent = nullptr);

    // Offers Reconnect when it can be done (called when the session changes).
    void refresh();

    QAction *reconnect_action = nullptr;
    QAction *automatic_action = nullptr;

private:
    Reconnector &reconnector_;
};

// What the status bar says of a reconnect under way ("Reconnecting: attempt 3 in 2 s (attempt
// 2: Connection refused)"); empty when none is, or while the device's last bytes still come in.
QString reconnect_status_text(const ReconnectStatus &status, const SessionSettings &settings);

} // namespace tandrel
