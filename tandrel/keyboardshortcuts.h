#pragma once

#include <QDialog>
#include <QKeySequence>
#include <QList>
#include <QString>
#include <QVector>

class QAction;
class QMainWindow;
class QTreeWidget;

namespace tandrel {

// One entry of the window that has keys: where it is ("View", "File > Recent Connections", or
// anywhere in the window), its name as the menu shows it, and its keys.
struct ShortcutEntry {
    QString place;
    QString name;
    QList<QKeySequence> keys;
    const QAction *action = nullptr;
};

// Every entry of the window with a key, read from the actions themselves as they stand: the
// menu bar's menus in their order (submenus within them), then the actions the window holds
// outside any menu. An entry added anywhere, by anyone, is there by itself.
QVector<ShortcutEntry> shortcut_entries(const QMainWindow &window);

// A menu entry's text as it reads: without the "&" of its key, or a key shown after a TAB.
QString readable_entry(const QString &text);

// Help, Keyboard Shortcuts: the list of shortcut_entries, grouped by where they are, read
// again each time it is shown. It stays open beside the window.
class KeyboardShortcuts final : public QDialog {
    Q_OBJECT

public:
    explicit KeyboardShortcuts(QMainWindow &window);

    QTreeWidget *list = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void fill();

    QMainWindow &window_;
};

} // namespace tandrel
