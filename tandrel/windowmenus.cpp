#include "tandrel/windowmenus.h"

#include "session/messages.h"
#include "tandrel/receivedpane.h"

#include "tessary/error.h"

#include <QDir>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QSaveFile>

namespace tandrel {

namespace {

using messages::text;

QAction *add_action(QMenu *menu, const char *label, const QKeySequence &shortcut)
{
    QAction *action = menu->addAction(text(label));
    action->setShortcut(shortcut);
    return action;
}

// Runs an action's work; a failure in it goes to the failure report, never into Qt.
template <typename Work>
auto guarded(Work work)
{
    return [work](auto &&...) { tessary::run_guarded(work); };
}

} // namespace

WindowMenus::WindowMenus(QMainWindow &window, ReceivedPane &pane)
    : QObject(&window),
      window_(window),
      pane_(pane)
{
    QMenu *file = window.menuBar()->addMenu(text(messages::MENU_FILE));
    save_action = add_action(file, messages::ACTION_SAVE, QKeySequence(Qt::CTRL + Qt::Key_S));
    connect(save_action, &QAction::triggered, this, guarded([this] { save_received_data(); }));
    file->addSeparator();
    quit_action = add_action(file, messages::ACTION_QUIT, QKeySequence(Qt::CTRL + Qt::Key_Q));
    connect(quit_action, &QAction::triggered, &window, &QWidget::close);

    QMenu *view = window.menuBar()->addMenu(text(messages::MENU_VIEW));
    hex_view_action =
        add_action(view, messages::ACTION_HEX_VIEW, QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_H));
    hex_view_action->setCheckable(true);
    connect(hex_view_action, &QAction::toggled, this,
            [this](bool on) { tessary::run_guarded([this, on] { pane_.set_hex_view(on); }); });
    clear_action = add_action(view, messages::ACTION_CLEAR, QKeySequence(Qt::CTRL + Qt::Key_L));
    connect(clear_action, &QAction::triggered, this, guarded([this] { pane_.clear(); }));

    QMenu *send = window.menuBar()->addMenu(text(messages::MENU_SEND));
    hex_send_action =
        add_action(send, messages::ACTION_HEX_SEND, QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_B));
    hex_send_action->setCheckable(true);
}

void WindowMenus::save_received_data()
{
    const QString path = QFileDialog::getSaveFileName(&window_, text(messages::SAVE_DIALOG_TITLE),
                                                      QString(), text(messages::SAVE_FILTER));
    if (!path.isEmpty())
        save_received_data_to(path);
}

bool WindowMenus::save_received_data_to(const QString &path)
{
    const QByteArray data = pane_.contents();
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit()) {
        emit status(text(messages::STATUS_SAVED).arg(QDir::toNativeSeparators(path)));
        return true;
    }
    const QString reason = file.errorString();
    file.cancelWriting();
    QMessageBox::warning(&window_, text(messages::ALERT_TITLE),
                         text(messages::SAVE_FAILED).arg(QDir::toNativeSeparators(path), reason),
                         QMessageBox::Ok);
    return false;
}

} // namespace tandrel
