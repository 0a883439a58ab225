#pragma once

#include <QFileDialog>
#include <QString>

class QWidget;

namespace tandrel {

// The kinds of file the window reads and writes; each one's dialogs open where a file of that
// kind was last chosen, in this run or an earlier one.
enum class FileKind {
    Answers,   // the Commands and Answers docks' file
    Profiles,  // a connection's profile
    Captures,  // File, Capture to File
    Saves,     // File, Save Received Data
    SentFiles, // Send, Send File
};

// The window's file dialogs: one place that knows where each kind of file was last opened or
// saved (kept between runs, in the user's settings), so that a dialog for a kind starts there
// rather than in the home folder. A folder that has gone since falls back to the documents
// folder, or the home folder when there is none.
class FileDialogs final {
public:
    // The folder a dialog for this kind starts in.
    static QString folder(FileKind kind);
    // A file of this kind was chosen: its folder is where the next dialog starts.
    static void remember(FileKind kind, const QString &chosen);

    // A file to read; empty when the operator cancels.
    static QString open_file(QWidget *parent, FileKind kind, const QString &title,
                             const QString &filter);
    // A file to write, proposed (a name, or a path whose folder is replaced by the kind's);
    // empty when the operator cancels.
    static QString save_file(QWidget *parent, FileKind kind, const QString &title,
                             const QString &proposed, const QString &filter,
                             QFileDialog::Options options = {});

    // The kind's name in the settings ("answers").
    static QString key(FileKind kind);
};

} // namespace tandrel
