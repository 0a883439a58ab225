#pragma once

#include "session/transcriptsave.h"

#include <QAction>
#include <QObject>
#include <QPointer>
#include <QString>

class QMainWindow;

namespace tandrel {

class FindBar;
class ReceivedPane;
class CaptureRecorder;
class Session;

// The window's File and View menus: saving, capturing and clearing what was received, the
// views of it (hex, times, sent data shown, control characters), how much of it the pane
// keeps, finding in it, quitting. Their checkable entries are off when the window opens, and
// the pane keeps Window::MAX_RX_LINES lines.
class WindowMenus final : public QObject {
    Q_OBJECT

public:
    WindowMenus(QMainWindow &window, ReceivedPane &pane, Session &session,
                CaptureRecorder &capture);

    // Asks for a file name (one with the date and time, in the documents folder, proposed),
    // then saves there.
    void save_received_data();
    // Writes everything sent and received since Connect, as the pane's view shows it, to path,
    // off the GUI thread; the file is replaced only once it has been written whole. saved()
    // tells how it went; a failure is shown in a warning.
    void save_received_data_to(const QString &path);
    // Capture to File: asks for a file (an existing one is appended to), then captures there
    // until switched off.
    void switch_capture(bool on);
    // Starts a capture to path; a file that cannot be opened gives a warning.
    bool capture_to(const QString &path);
    // Scrollback: asks how many lines the pane keeps.
    void ask_scrollback();
    // The find bar under the panels, built when Find is first chosen: a tool bar loads what a
    // window that never finds does not need.
    FindBar &find_bar();

    QMenu *file_menu = nullptr;
    QMenu *view_menu = nullptr;
    QAction *save_action = nullptr;
    QAction *capture_action = nullptr;
    QAction *quit_action = nullptr;
    QAction *hex_view_action = nullptr;
    QAction *timestamps_action = nullptr;
    QAction *show_sent_action = nullptr;
    QAction *control_characters_action = nullptr;
    QAction *scrollback_action = nullptr;
    QAction *clear_action = nullptr;
    QAction *find_action = nullptr;
    QAction *find_next_action = nullptr;
    QAction *find_previous_action = nullptr;

signals:
    // A passing word for the status bar.
    void status(const QString &text);
    // A save has ended; error is empty when the file was written.
    void saved(const QString &error);
    // The pane shows entries in this view from now on.
    void view_changed(const tandrel::TranscriptView &view);

private:
    void create_file_menu();
    void create_view_menu();
    void apply_view();
    void save_finished(const QString &path, const QString &error,
                       const TranscriptStore::Snapshot &kept);

    QMainWindow &window_;
    ReceivedPane &pane_;
    Session &session_;
    CaptureRecorder &capture_;
    FindBar *find_bar_ = nullptr;
};

// A file name in the user's documents folder (or home, when there is none) that tells what
// it holds and when: "tandrel-received-20261216-051700.txt".
QString proposed_file_name(const QString &what, const QString &suffix);

} // namespace tandrel
