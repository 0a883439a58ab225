#pragma once

#include "session/answersfile.h"
#include "session/commands.h"

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QVector>

class QDockWidget;
class QMainWindow;

namespace tandrel {

class AnswersDock;
class CommandsDock;
class AutoAnswers;
class Session;
class StoredSettings;

// The Commands and Answers docks beside the panels, for standing in for a device's
// counterpart, and the one file both load and save. The commands and rules are there from the
// start (kept between runs: the rules answer and the command keys send at once); each dock is
// built when it is first shown, or first needed, so that a window that never shows them does
// not pay for them.
class Docks final : public QObject {
    Q_OBJECT

public:
    Docks(QMainWindow &window, Session &session, AutoAnswers &auto_answers, StoredSettings &stored,
          QMenu &view_menu);

    // The docks, built when first asked for (hidden, unless they were shown when the window
    // last closed).
    CommandsDock *commands();
    AnswersDock *answers();

    // Loads the answers file at path into both docks and says so in the status bar; a file
    // that cannot be read or is malformed is not loaded and gives a warning that says why.
    // True when loaded.
    bool load_file(const QString &path);
    // Writes both docks' entries to path, field by field, so that it loads back as it was;
    // says so in the status bar. A command that cannot be sent is left out.
    bool save_file(const QString &path);
    // Keeps where the docks are and which are shown, for the next run.
    void remember_layout();
    // The docks' entries in place of theirs, as a file loaded puts them (a profile's).
    void set_commands(const QVector<SavedCommand> &commands);
    void set_rules(const QVector<AnswerRule> &rules);
    // Both docks' entries as the file keeps them; a command that cannot be sent is left out.
    AnswersFile contents();

    // The rules as the automatic answers have them, whether or not the Answers dock is built.
    const QVector<AnswerRule> &rules() const { return rules_; }
    int command_count() const { return command_count_; }

    // View, Commands and View, Answers: show or hide a dock; showing one brings it to the front.
    QAction *commands_action = nullptr;
    QAction *answers_action = nullptr;
    // The keys of the first commands, for the window to hold (they work wherever its focus is).
    QVector<QAction *> key_actions;

signals:
    // A passing word for the status bar.
    void status(const QString &text);
    void rules_changed(const QVector<tandrel::AnswerRule> &rules);
    // A dock was shown, hidden, docked or floated: the room the window needs may have changed.
    void layout_changed();

private:
    // A dock just built takes its place and speaks through this object.
    template <typename Dock>
    void adopt(Dock &dock, QAction &action);
    void place(QDockWidget &dock);
    void follow(QDockWidget &dock, QAction &action);
    void show_dock(QDockWidget &dock, bool shown);
    void ask_load();
    void ask_save();
    void commands_set(const QVector<CommandEntry> &commands);
    void rules_set(const QVector<AnswerRule> &rules);

    QMainWindow &window_;
    Session &session_;
    AutoAnswers &auto_answers_;
    StoredSettings &stored_;
    CommandsDock *commands_ = nullptr;
    AnswersDock *answers_ = nullptr;
    QVector<AnswerRule> rules_;
    int command_count_ = 0;
    bool layout_restored_ = false;
};

} // namespace tandrel
