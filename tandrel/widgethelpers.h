#pragma once

// Small helpers shared by the window's menus and docks.

#include "session/answersfile.h"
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

// Why an answers file (or a profile) shown as shown was not read: a file that could not be
// read, or its malformed line; the texts take the file, and the line and why.
inline QString reading_problem(const AnswersFileReading &reading, const QString &shown,
                               const char *unreadable, const char *malformed)
{
    if (reading.error_line == 0)
        return messages::text(unreadable).arg(shown, reading.error);
    return messages::text(malformed).arg(shown).arg(reading.error_line).arg(reading.error);
}

// Wraps a button's or an action's work for a connection: a failure in it goes to the failure
// report, never into Qt.
template <typename Work>
auto guarded(Work work)
{
    return [work](auto &&...) { tessary::run_guarded(work); };
}

} // namespace tandrel
