#pragma once

#include "tandrel/remembered.h"

#include <QMenu>
#include <QObject>

#include <functional>

class QMainWindow;

namespace tandrel {

class AnswersDock;
class AutoAnswers;
class CommandsDock;
class Session;

// What the window adds outside its panel grid for standing in for a device, and keeps between
// runs: the Commands and Answers docks (hidden on a first run), the file that holds both
// (loaded and saved from either dock), and the last connections (File, Recent Connections).
class Workbench final : public QObject {
    Q_OBJECT

public:
    // fill_panels puts a recent connection into the window's panels.
    Workbench(QMainWindow &window, Session &session, AutoAnswers &answers, QMenu &file_menu,
              QMenu &view_menu, std::function<void(const RecentConnection &)> fill_panels);

    // Loads the answers file at path into both docks; a malformed file is not loaded and gives
    // a warning with its line. True when loaded.
    bool load_file(const QString &path);
    // Writes both docks' entries to path (a command that cannot be sent is left out).
    bool save_file(const QString &path);
    // A connection was made with these panels.
    void remember_connection(const RecentConnection &connection);
    // Keeps where the docks are, for the next run.
    void remember_layout();

    CommandsDock *commands = nullptr;
    AnswersDock *answers = nullptr;
    QMenu *recent_menu = nullptr;

signals:
    // A passing word for the status bar.
    void status(const QString &text);

private:
    void ask_load();
    void ask_save();
    void show_recent();
    void make_room();

    QMainWindow &window_;
    Remembered remembered_;
    const std::function<void(const RecentConnection &)> fill_panels_;
};

} // namespace tandrel
