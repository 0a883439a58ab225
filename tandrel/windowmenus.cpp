/*
 * Builds the window's File and View menus and carries out their entries on the received pane, the
 * session's store and the capture recorder. The four view check marks are the state of the view:
 * toggling one rebuilds the whole view and gives it to the pane. The Capture mark instead follows
 * what the recorder reports. A save takes a snapshot of the store and hands it to a
 * TranscriptSave, or writes the pane's contents directly when the snapshot is empty; both ways end
 * in the same method, which reports the result.
 */
#include "tandrel/windowmenus.h"

#include "session/capturerecorder.h"
#include "session/messages.h"
#include "session/session.h"
#include "tandrel/filedialogs.h"
#include "tandrel/findbar.h"
#include "tandrel/receivedpane.h"
#include "tandrel/widgethelpers.h"

#include "tessary/error.h"

#include <QDateTime>
#include <QDir>
#include <QInputDialog>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QSaveFile>
#include <QStandardPaths>

namespace tandrel {

namespace {

using messages::text;

// The Scrollback dialog's range below the pane's own bound, and the step of its arrows.
constexpr int SCROLLBACK_FEWEST = 10;
constexpr int SCROLLBACK_STEP = 1000;

} // namespace

QString proposed_file_name(const QString &what, const QString &suffix)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The empty test is needed on its own: QDir takes an empty path as the current directory,
    // which would pass the exists() test.
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    // Local time to the second, without colons, which Windows refuses in file names: 09:05:07
    // becomes 090507. Two names proposed within one second are equal.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    return QDir(folder).filePath(
        QStringLiteral("%1-%2-%3.%4")
            .arg(QString::fromUtf8(messages::application_name_short), what, stamp, suffix));
}

// The window becomes the QObject parent and so deletes this object. The pane, session and recorder
// are held by reference and must outlive its use of them.
WindowMenus::WindowMenus(QMainWindow &window, ReceivedPane &pane, Session &session,
                         CaptureRecorder &capture)
    : QObject(&window),
      window_(window),
      pane_(pane),
      session_(session),
      capture_(capture)
{
    create_file_menu();
    create_view_menu();
}

void WindowMenus::create_file_menu()
{
    QMenu *file = file_menu = window_.menuBar()->addMenu(text(messages::MENU_FILE));
    save_action = add_action(file, messages::ACTION_SAVE, QKeySequence(Qt::CTRL + Qt::Key_S));
    connect(save_action, &QAction::triggered, this, guarded([this] { save_received_data(); }));
    capture_action = add_action(file, messages::ACTION_CAPTURE,
                                QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_L), true);
    // Connected to triggered, which a user's choice emits but setChecked() does not, so the code
    // below can move the check mark without starting or stopping a capture.
    connect(capture_action, &QAction::triggered, this,
            [this](bool on) { tessary::run_guarded([this, on] { switch_capture(on); }); });
    connect(&capture_, &CaptureRecorder::changed, this, [this](const CaptureStatus &status) {
        capture_action->setChecked(status.running);
        // A capture that ended with no failure text, such as one switched off, gives no warning.
        if (!status.running && !status.failure.isEmpty())
            QMessageBox::warning(&window_, text(messages::ALERT_TITLE),
                                 text(messages::CAPTURE_FAILED)
                                     .arg(QDir::toNativeSeparators(status.path), status.failure),
                                 QMessageBox::Ok);
    });
    file->addSeparator();
    quit_action = add_action(file, messages::ACTION_QUIT, QKeySequence(Qt::CTRL + Qt::Key_Q));
    connect(quit_action, &QAction::triggered, &window_, &QWidget::close);
}

void WindowMenus::create_view_menu()
{
    QMenu *view = view_menu = window_.menuBar()->addMenu(text(messages::MENU_VIEW));
    hex_view_action = add_action(view, messages::ACTION_HEX_VIEW,
                                 QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_H), true);
    timestamps_action = add_action(view, messages::ACTION_TIMESTAMPS,
                                   QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_T), true);
    show_sent_action = add_action(view, messages::ACTION_SHOW_SENT,
                                  QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_D), true);
    control_characters_action =
        add_action(view, messages::ACTION_CONTROL_CHARACTERS, QKeySequence(), true);
    // Connected to toggled, unlike the other entries, so a setChecked() from code changes the view
    // just as a click does.
    for (QAction *action :
         {hex_view_action, timestamps_action, show_sent_action, control_characters_action})
        connect(action, &QAction::toggled, this, guarded([this] { apply_view(); }));
    clear_action = add_action(view, messages::ACTION_CLEAR, QKeySequence(Qt::CTRL + Qt::Key_L));
    connect(clear_action, &QAction::triggered, this, guarded([this] { pane_.clear(); }));
    scrollback_action = add_action(view, messages::ACTION_SCROLLBACK, QKeySequence());
    connect(scrollback_action, &QAction::triggered, this, guarded([this] { ask_scrollback(); }));
    view->addSeparator();
    find_action = add_action(view, messages::ACTION_FIND, QKeySequence(Qt::CTRL + Qt::Key_F));
    connect(find_action, &QAction::triggered, this, guarded([this] { find_bar().open(); }));
    find_next_action = add_action(view, messages::ACTION_FIND_NEXT, QKeySequence(Qt::Key_F3));
    // Before the first Find there is nothing to find again.
    connect(find_next_action, &QAction::triggered, this, guarded([this] {
                if (find_bar_)
                    find_bar_->find_next();
            }));
    find_previous_action =
        add_action(view, messages::ACTION_FIND_PREVIOUS, QKeySequence(Qt::SHIFT + Qt::Key_F3));
    // Tests the pointer, as Find Next does, because calling find_bar() would build the bar and add
    // it to the window.
    connect(find_previous_action, &QAction::triggered, this, guarded([this] {
                if (find_bar_)
                    find_bar_->find_previous();
            }));
}

FindBar &WindowMenus::find_bar()
{
    if (!find_bar_) {
        find_bar_ = new FindBar(pane_.text_window(), &window_);
        window_.addToolBar(Qt::BottomToolBarArea, find_bar_);
        // A match that the pane scrolled away as lines arrive could not be studied.
        connect(find_bar_, &FindBar::match_shown, this, guarded([this] { pane_.hold(); }));
    }
    return *find_bar_;
}

void WindowMenus::apply_view()
{
    TranscriptView view;
    view.timestamps = timestamps_action->isChecked();
    view.show_sent = show_sent_action->isChecked();
    view.hex = hex_view_action->isChecked();
    view.control_characters = control_characters_action->isChecked();
    // The pane gets the view before the signal goes out, so receivers of view_changed() find it
    // already set there.
    pane_.set_view(view);
    emit view_changed(view);
}

void WindowMenus::ask_scrollback()
{
    bool chosen = false;
    const QString label =
        text(messages::SCROLLBACK_LABEL).arg(SCROLLBACK_FEWEST).arg(ReceivedPane::MAX_LINE_CAP);
    // The dialog starts at the present cap and keeps the number in range: one step up from 10
    // gives 1010, and one step down from 500 stops at 10.
    const int lines = QInputDialog::getInt(&window_, text(messages::SCROLLBACK_TITLE), label,
                                           pane_.line_cap(), SCROLLBACK_FEWEST,
                                           ReceivedPane::MAX_LINE_CAP, SCROLLBACK_STEP, &chosen);
    if (chosen)
        pane_.set_line_cap(lines);
}

void WindowMenus::switch_capture(bool on)
{
    if (!on) {
        capture_.stop();
        return;
    }
    // The click has already set the mark. Clearing it here leaves it off while the dialog is open,
    // and also if the dialog is cancelled or the start fails.
    capture_action->setChecked(false); // on once the capture runs
    // An existing capture file is appended to, so the dialog's question about overwriting is
    // turned off.
    const QString path =
        FileDialogs::save_file(&window_, FileKind::Captures, text(messages::CAPTURE_DIALOG_TITLE),
                               proposed_file_name(QStringLiteral("capture"), QStringLiteral("log")),
                               text(messages::CAPTURE_FILTER), QFileDialog::DontConfirmOverwrite);
    if (!path.isEmpty())
        capture_to(path);
}

bool WindowMenus::capture_to(const QString &path)
{
    QString error;
    if (capture_.start(path, &error))
        return true;
    // The warning is modal, so on failure the caller gets its false only after the user has closed
    // it.
    QMessageBox::warning(&window_, text(messages::ALERT_TITLE),
                         text(messages::CAPTURE_FAILED).arg(QDir::toNativeSeparators(path), error),
                         QMessageBox::Ok);
    return false;
}

void WindowMenus::save_received_data()
{
    const QString path = FileDialogs::save_file(
        &window_, FileKind::Saves, text(messages::SAVE_DIALOG_TITLE),
        proposed_file_name(QStringLiteral("received"), QStringLiteral("txt")),
        text(messages::SAVE_FILTER));
    // The snapshot is taken in the call below, after the dialog has closed, so data stored while
    // the user was choosing a name is saved too. The time in the proposed name is from before the
    // dialog.
    if (!path.isEmpty())
        save_received_data_to(path);
}

void WindowMenus::save_received_data_to(const QString &path)
{
    // With an empty snapshot, saved() is emitted before this method returns; otherwise it comes
    // later, from the finished handler. Connect to saved() before calling.
    std::unique_ptr<TranscriptStore::Snapshot> snapshot = session_.store().snapshot();
    if (snapshot->empty()) {
        // Nothing was kept since a Connect: what the pane shows is what there is.
        const QByteArray data = pane_.contents();
        // QSaveFile writes to a temporary file and replaces the target in commit(). If an earlier
        // step fails, commit() is not reached and an existing file at path stays as it was.
        QSaveFile file(path);
        const bool written =
            file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
        save_finished(path, written ? QString() : file.errorString(), *snapshot);
        return;
    }
    // The snapshot moves into the save and must not be used here afterwards; the finished signal
    // brings one back for the report.
    auto *save = new TranscriptSave(std::move(snapshot), pane_.view(), path, this);
    connect(save, &TranscriptSave::finished, this,
            [this, save, path](const QString &error, const TranscriptStore::Snapshot &kept) {
                // The save is the sender of the signal being handled, so it is not deleted at
                // once. Deferred deletion also waits while a warning in save_finished() runs its
                // own event loop.
                save->deleteLater();
                save_finished(path, error, kept);
            });
    // Started after the connection is made, so that its end cannot be missed.
    save->start();
}

void WindowMenus::save_finished(const QString &path, const QString &error,
                                const TranscriptStore::Snapshot &kept)
{
    const QString shown = QDir::toNativeSeparators(path);
    if (error.isEmpty()) {
        // Unkept data is tested first, so when bytes were dropped as well, only the unkept message
        // appears. With nothing unkept and 4096 bytes dropped, the message gives 4096.
        if (kept.unkept_since_ms)
            emit status(text(messages::STATUS_SAVED_UNKEPT)
                            .arg(shown)
                            .arg(kept.unkept_bytes)
                            .arg(kept.failure));
        else if (kept.dropped_bytes > 0)
            emit status(text(messages::STATUS_SAVED_DROPPED).arg(shown).arg(kept.dropped_bytes));
        else
            emit status(text(messages::STATUS_SAVED).arg(shown));
    } else {
        QMessageBox::warning(&window_, text(messages::ALERT_TITLE),
                             text(messages::SAVE_FAILED).arg(shown, error), QMessageBox::Ok);
    }
    // Emitted after success and failure alike; on failure, only once the warning has been closed.
    emit saved(error);
}

} // namespace tandrel
