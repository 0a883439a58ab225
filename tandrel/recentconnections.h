#pragma once

#include "tandrel/recentconnection.h"

#include <QList>
#include <QMenu>
#include <QObject>

#include <functional>

namespace tandrel {

class StoredSettings;

// File, Recent Connections: the last connections made, newest first, one entry for each
// distinct connection; choosing one fills the window's panels with it.
class RecentConnections final : public QObject {
    Q_OBJECT

public:
    // The submenu goes into file_menu before its entry at position; fill_panels puts a
    // connection into the window's panels.
    RecentConnections(QMenu &file_menu, QAction *before, StoredSettings &stored,
                      std::function<void(const RecentConnection &)> fill_panels,
                      QObject *parent = nullptr);

    // A connection was made with these panels: it goes first, in place of the same connection
    // further down; beyond MAX_RECENT_CONNECTIONS the oldest goes.
    void remember_connection(const RecentConnection &connection);
    const QList<RecentConnection> &connections() const { return connections_; }

    QMenu *menu = nullptr;

private:
    void show();

    StoredSettings &stored_;
    const std::function<void(const RecentConnection &)> fill_panels_;
    QList<RecentConnection> connections_;
};

// Puts connection first in list, in place of the same connection further down, and keeps at
// most MAX_RECENT_CONNECTIONS.
void put_first(QList<RecentConnection> &list, const RecentConnection &connection);

} // namespace tandrel
