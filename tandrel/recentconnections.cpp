/*
 * Keeps the recent connections in memory, in the stored settings and in a submenu. Both the stored
 * list at construction and each new connection go through put_first, which holds the list's order,
 * uniqueness and length. show() then rebuilds the submenu from the list, so it has to follow every
 * change to it.
 */
#include "tandrel/recentconnections.h"

#include "session/messages.h"
#include "tandrel/storedsettings.h"

#include <algorithm>

namespace tandrel {

void put_first(QList<RecentConnection> &list, const RecentConnection &connection)
{
    // Removal comes before the prepend, or the new entry would match itself and go too. It shifts
    // elements, so connection must not refer into list.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&connection](const RecentConnection &c) {
                                  return c.same_connection(connection);
                              }),
               list.end());
    list.prepend(connection);
    while (list.size() > MAX_RECENT_CONNECTIONS)
        list.removeLast();
}

RecentConnections::RecentConnections(QMenu &file_menu, QAction *before, StoredSettings &stored,
                                     std::function<void(const RecentConnection &)> fill_panels,
                                     QObject *parent)
    : QObject(parent),
      stored_(stored),
      fill_panels_(std::move(fill_panels))
{
    menu = new QMenu(messages::text(messages::MENU_RECENT), &file_menu);
    file_menu.insertMenu(before, menu);
    // A list stored by an earlier version may hold the same connection twice.
    const QList<RecentConnection> stored_list = stored_.recent();
    // Oldest first, so that the newest ends up in front: a stored A, B, A becomes A, B.
    for (auto it = stored_list.rbegin(); it != stored_list.rend(); ++it)
        put_first(connections_, *it);
    show();
}

void RecentConnections::remember_connection(const RecentConnection &connection)
{
    put_first(connections_, connection);
    stored_.set_recent(connections_);
    show();
}

void RecentConnections::show()
{
    menu->clear();
    for (const RecentConnection &connection : connections_) {
        // A field typed with "&" shows it, not an accelerator.
        QString label = connection.label();
        label.replace(QLatin1Char('&'), QLatin1String("&&"));
        // The action holds its own copy of the connection, so it does not depend on the list's
        // elements staying in place.
        menu->addAction(label, this, [this, connection] { fill_panels_(connection); });
    }
    menu->setEnabled(!connections_.isEmpty());
}

} // namespace tandrel
