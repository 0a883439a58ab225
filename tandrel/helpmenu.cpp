/*
 * Builds the window's Help menu and answers its entries. The constructor ties the entries to their
 * handlers, which open the shortcuts dialog, start a viewer for the manual page or show a message
 * box. Whether the manual can be shown is asked of ManualPages anew each time, so no answer is
 * stored here.
 */
#include "tandrel/helpmenu.h"

#include "session/messages.h"
#include "tandrel/keyboardshortcuts.h"
#include "tandrel/manualpages.h"
#include "tandrel/widgethelpers.h"

#include <QDir>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>

namespace tandrel {

namespace {

using messages::text;

const QString PROGRAM_PAGE = QStringLiteral("tandrel");

} // namespace

// addMenu appends, so this has to be built after the window's other menus for Help to come last.
HelpMenu::HelpMenu(QMainWindow &window) : QObject(&window), window_(window)
{
    menu = window.menuBar()->addMenu(text(messages::MENU_HELP));
    shortcuts_action = add_action(menu, messages::ACTION_SHORTCUTS, QKeySequence());
    connect(shortcuts_action, &QAction::triggered, this, guarded([this] { show_shortcuts(); }));
    manual_action = add_action(menu, messages::ACTION_MANUAL, QKeySequence());
    connect(manual_action, &QAction::triggered, this, guarded([this] { show_manual(); }));
    // Looked for as the menu opens, not at start: the start stays light.
    manual_action->setVisible(false);
    connect(menu, &QMenu::aboutToShow, this, guarded([this] {
                manual_action->setVisible(ManualPages().viewer(PROGRAM_PAGE).has_value());
            }));
    menu->addSeparator();
    about_action = add_action(menu, messages::ACTION_ABOUT, QKeySequence());
    connect(about_action, &QAction::triggered, this, guarded([this] { show_about(); }));
    about_qt_action = add_action(menu, messages::ACTION_ABOUT_QT, QKeySequence());
    connect(about_qt_action, &QAction::triggered, this,
            guarded([this] { QMessageBox::aboutQt(&window_); }));
}

void HelpMenu::show_shortcuts()
{
    if (!shortcuts_)
        shortcuts_ = new KeyboardShortcuts(window_);
    // show() changes nothing on a dialog that is already open behind another window; raising and
    // activating it brings it forward.
    shortcuts_->show();
    shortcuts_->raise();
    shortcuts_->activateWindow();
}

void HelpMenu::show_manual()
{
    // Asked again because the viewer may have gone since the menu opened, and because callers can
    // come here without the menu.
    const std::optional<ManualViewer> viewer = ManualPages().viewer(PROGRAM_PAGE);
    if (!viewer)
        return;
    if (!QProcess::startDetached(viewer->program, viewer->arguments))
        emit status(text(messages::MANUAL_FAILED).arg(QDir::toNativeSeparators(viewer->program)));
}

void HelpMenu::show_about()
{
    const ManualPages pages;
    const QString where = pages.folder()
        ? text(messages::ABOUT_MANUAL_AT)
              .arg(QDir::toNativeSeparators(*pages.folder()).toHtmlEscaped())
        : QString();
    // The values go in with one arg() call, so a "%1" inside the folder's name is not taken for a
    // marker. Qt's version comes twice: the one compiled against, then the one running.
    QMessageBox::about(&window_, text(messages::ABOUT_TITLE),
                       text(messages::ABOUT_TEXT)
                           .arg(QString::fromUtf8(messages::application_version),
                                QStringLiteral(QT_VERSION_STR), QString::fromLatin1(qVersion()),
                                where));
}

} // namespace tandrel
