#pragma once

// Small helpers shared by the window's menus and docks.

#include "session/messages.h"

#include "tessary/error.h"

#include <QAction>
#include <QKeySequence>
#include <QLayout>
#include <QMenu>
#include <QPushButton>

namespace tandrel {

// Adds a menu entry with its label (one of the program's texts) and shortcut.
inline QAction *add_action(QMenu *menu, const char *label, const QKeySequence &shortcut,
                           bool checkable = false)
{
    QAction *action = menu->addAction(messages::text(label));
    action->setShortcut(shortcut);
    action->setCheckable(checkable);
    return action;
}

// Adds a push button with its label (one of the program's texts) to a layout.
inline QPushButton *add_button(QLayout *layout, const char *label, QWidget *parent)
{
    auto *made = new QPushButton(messages::text(label), parent);
    layout->addWidget(made);
    return made;
}

// Wraps a button's or an action's work for a connection: a failure in it goes to the failure
// report, never into Qt.
template <typename Work>
auto guarded(Work work)
{
    return [work](auto &&...) { tessary::run_guarded(work); };
}

} // namespace tandrel
