#pragma once

#include "session/filesender.h"

#include <QAction>
#include <QObject>
#include <QTimer>

#include <deque>
#include <optional>
#include <utility>

class QMainWindow;
class QMenu;
class QProgressBar;
class QToolButton;
class QWidget;

namespace tandrel {

class Session;

// Send, Send File...: a file's bytes as they are, or its lines each with the line ending, an
// interval apart, through the session; while it goes, the status bar shows how far it is (a
// bar, the bytes, the rate, the time left) and a Cancel button, and afterwards what became of
// it. What goes out appears in the transcript as any send does.
class SendFile final : public QObject {
    Q_OBJECT

public:
    // How often the figures in the status bar are brought up to date while a file goes.
    static constexpr int REFRESH_MS = 200;
    // The rate shown is the one of this last while.
    static constexpr int RATE_WINDOW_MS = 3000;

    SendFile(QMainWindow &window, Session &session, QMenu &send_menu);

    // Asks for the file and how to send it (offering the last choices), then sends it.
    void ask();
    // Starts sending; a file that cannot be sent gives a warning that says why.
    bool send(const FileSendRequest &request);
    FileSender &sender() { return sender_; }

    QAction *send_file_action = nullptr;
    // In the status bar while a file goes, made the first time one does: a bar and Cancel; the
    // figures come as the bar's passing message, refreshed every REFRESH_MS.
    QWidget *progress = nullptr;
    QProgressBar *progress_bar = nullptr;
    QToolButton *cancel_button = nullptr;

signals:
    // A passing word for the status bar.
    void status(const QString &text);

private:
    void make_progress();
    void changed(const FileSendStatus &status);
    void show_figures();
    double recent_rate(qint64 elapsed_ms, qint64 done);

    QMainWindow &window_;
    Session &session_;
    FileSender sender_;
    FileSendRequest last_;
    QTimer refresh_;
    // (elapsed ms, bytes done) of the refreshes of the last RATE_WINDOW_MS.
    std::deque<std::pair<qint64, qint64>> samples_;
};

} // namespace tandrel
