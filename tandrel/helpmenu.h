#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>

class QMainWindow;

namespace tandrel {

class KeyboardShortcuts;

// The Help menu, last in the menu bar: every keyboard shortcut of the window (read from its
// menus as they are), the manual pages when this system has something to show them with, and
// what this program is (its version, the Qt it runs on, where its manual pages are).
class HelpMenu final : public QObject {
    Q_OBJECT

public:
    explicit HelpMenu(QMainWindow &window);

    // Help, Keyboard Shortcuts: built when first asked for.
    void show_shortcuts();
    void show_manual();
    void show_about();
    // The dialog, once it has been asked for.
    KeyboardShortcuts *shortcuts() const { return shortcuts_; }

    QMenu *menu = nullptr;
    QAction *shortcuts_action = nullptr;
    // Shown only while a viewer for the manual pages is there (looked for as the menu opens).
    QAction *manual_action = nullptr;
    QAction *about_action = nullptr;
    QAction *about_qt_action = nullptr;

signals:
    // A passing word for the status bar.
    void status(const QString &text);

private:
    QMainWindow &window_;
    KeyboardShortcuts *shortcuts_ = nullptr;
};

} // namespace tandrel
