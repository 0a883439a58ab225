/*
 * Collects the window's actions that have keys and lists them in a dialog. A show event leads to
 * fill, which asks shortcut_entries for a fresh list; that walks the menu bar through add_menu,
 * then adds the window's own actions that no menu held. The seen list links these two passes.
 */
#include "tandrel/keyboardshortcuts.h"

#include "session/messages.h"
#include "tandrel/widgethelpers.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <functional>

namespace tandrel {

namespace {

using messages::text;

// Walks one menu depth first, so a submenu's entries land where the submenu stands. Actions go
// into seen even without keys, and seen is not consulted here: an action put in two menus is
// listed under both.
void add_menu(QVector<ShortcutEntry> &entries, const QMenu &menu, const QString &place,
              QList<const QAction *> &seen)
{
    for (const QAction *action : menu.actions()) {
        if (action->isSeparator())
            continue;
        if (const QMenu *submenu = action->menu()) {
            add_menu(entries, *submenu,
                     text(messages::SHORTCUTS_SUBMENU).arg(place, readable_entry(submenu->title())),
                     seen);
            continue;
        }
        seen << action;
        if (!action->shortcuts().isEmpty())
            entries.append({place, readable_entry(action->text()), action->shortcuts(), action});
    }
}

QString keys_text(const QList<QKeySequence> &keys)
{
    QStringList shown;
    for (const QKeySequence &key : keys)
        shown << key.toString(QKeySequence::NativeText);
    return shown.join(QStringLiteral(", "));
}

} // namespace

QString readable_entry(const QString &label)
{
    QString readable;
    readable.reserve(label.size());
    // After a TAB a menu shows the entry's key; it is no part of the name.
    const int end =
        label.contains(QLatin1Char('\t')) ? label.indexOf(QLatin1Char('\t')) : label.size();
    // Drops each marking "&" and keeps the character after it: "Find && &Replace", cut before its
    // TAB, gives "Find & Replace". An "&" at the very end has nothing to mark and stays.
    for (int at = 0; at < end; ++at) {
        if (label[at] == QLatin1Char('&') && at + 1 < end)
            ++at; // "&&" stands for one "&"; "&S" for S
        readable += label[at];
    }
    return readable;
}

QVector<ShortcutEntry> shortcut_entries(const QMainWindow &window)
{
    QVector<ShortcutEntry> entries;
    QList<const QAction *> seen;
    for (const QAction *top : window.menuBar()->actions()) {
        if (const QMenu *menu = top->menu())
            add_menu(entries, *menu, readable_entry(menu->title()), seen);
    }
    // The window can also hold actions that sit in its menus; seen keeps those from being listed a
    // second time.
    for (const QAction *action : window.actions()) {
        if (!seen.contains(action) && !action->shortcuts().isEmpty())
            entries.append({text(messages::SHORTCUTS_ANYWHERE), readable_entry(action->text()),
                            action->shortcuts(), action});
    }
    return entries;
}

KeyboardShortcuts::KeyboardShortcuts(QMainWindow &window) : QDialog(&window), window_(window)
{
    setWindowTitle(text(messages::SHORTCUTS_TITLE));
    auto *layout = new QVBoxLayout(this);
    list = new QTreeWidget(this);
    list->setHeaderLabels(messages::to_list(messages::SHORTCUTS_COLUMNS));
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setMinimumSize(420, 420);
    layout->addWidget(list);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(text(messages::SHORTCUTS_CLOSE));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void KeyboardShortcuts::showEvent(QShowEvent *event)
{
    // Calling show() on a dialog that is already visible sends no show event, so it does not
    // refill an open list.
    tessary::run_guarded([this] { fill(); });
    QDialog::showEvent(event);
}

// Entries come in the menus' order, each place once as a heading over its entries.
void KeyboardShortcuts::fill()
{
    list->clear();
    QTreeWidgetItem *heading = nullptr;
    for (const ShortcutEntry &entry : shortcut_entries(window_)) {
        if (!heading || heading->text(0) != entry.place) {
            heading = new QTreeWidgetItem(list, {entry.place});
            // This takes effect only on an item that is already in a tree, hence the list as
            // parent in the line above.
            heading->setFirstColumnSpanned(true);
            QFont bold = heading->font(0);
            bold.setBold(true);
            heading->setFont(0, bold);
        }
        new QTreeWidgetItem(heading, {entry.name, keys_text(entry.keys)});
    }
    // Without root decoration there are no arrows to open a heading with. The width is measured
    // after expanding, so that it takes in the entries under the headings.
    list->expandAll();
    list->resizeColumnToContents(0);
}

} // namespace tandrel
