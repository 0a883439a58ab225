#pragma once

#include <QAction>
#include <QObject>
#include <QString>

class QMainWindow;

namespace tandrel {

class ReceivedPane;

// The window's menu bar: saving and clearing the received data, showing it as a hex dump,
// sending hex bytes, quitting. Its checkable entries are off when the window opens.
class WindowMenus final : public QObject {
    Q_OBJECT

public:
    // Builds the menus into window's menu bar; pane is what View and Save act on.
    WindowMenus(QMainWindow &window, ReceivedPane &pane);

    // Asks for a file name, then saves the pane's text there.
    void save_received_data();
    // Writes the pane's text, as UTF-8, to path, replacing the file only once every byte has
    // been written; a failure is shown in a warning. True when the file was written.
    bool save_received_data_to(const QString &path);

    QAction *save_action = nullptr;
    QAction *quit_action = nullptr;
    QAction *hex_view_action = nullptr;
    QAction *clear_action = nullptr;
    QAction *hex_send_action = nullptr;

signals:
    // A passing word for the status bar.
    void status(const QString &text);

private:
    QMainWindow &window_;
    ReceivedPane &pane_;
};

} // namespace tandrel
