#pragma once

// Choosing entries of the window's menus by their text, as an operator reads them ("File",
// "Save Received Data..."): the menu opens (so that what it does as it opens is done) and the
// entry is chosen only when it is shown and enabled.

#include "tandrel/keyboardshortcuts.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace menudriver {

inline QString plain(const QString &label) { return tandrel::readable_entry(label); }

// The menu bar's menu of this title.
inline QMenu *menu_named(QMainWindow &window, const QString &title)
{
    for (QAction *top : window.menuBar()->actions())
        if (top->menu() && plain(top->text()) == title)
            return top->menu();
    return nullptr;
}

// The entry of a menu by its text.
inline QAction *entry_named(QMenu &menu, const QString &entry)
{
    for (QAction *action : menu.actions())
        if (!action->isSeparator() && plain(action->text()) == entry)
            return action;
    return nullptr;
}

// Opens the menu, chooses the entry and closes the menu; false when the entry is not offered
// (absent, hidden or disabled). What the entry opens (a modal dialog) runs before this returns.
inline bool choose(QMainWindow &window, const QString &title, const QString &entry)
{
    QMenu *menu = menu_named(window, title);
    if (!menu)
        return false;
    menu->popup(window.mapToGlobal(QPoint(0, 0)));
    QAction *action = entry_named(*menu, entry);
    const bool offered = action && action->isVisible() && action->isEnabled();
    menu->hide();
    if (offered)
        action->trigger();
    return offered;
}

} // namespace menudriver
