#include "tandrel/docks.h"

#include "session/autoanswers.h"
#include "session/messages.h"
#include "session/session.h"
#include "tandrel/answersdock.h"
#include "tandrel/commandsdock.h"
#include "tandrel/filedialogs.h"
#include "tandrel/storedsettings.h"
#include "tandrel/widgethelpers.h"
#include "tandrel/windowmenus.h"

#include "tessary/error.h"

#include <QDir>
#include <QMainWindow>
#include <QMessageBox>
#include <QSaveFile>
#include <QSignalBlocker>

namespace tandrel {

namespace {

using messages::text;

// Keeps the order, so an index into the result fits the input too. The tandrel:: prefix picks the
// function for a single rule, not this one.
QVector<AnswerRule> as_written(const QVector<AnswerRule> &rules)
{
    QVector<AnswerRule> written;
    written.reserve(rules.size());
    for (const AnswerRule &rule : rules)
        written << tandrel::as_written(rule);
    return written;
}

} // namespace

Docks::Docks(QMainWindow &window, Session &session, AutoAnswers &auto_answers,
             StoredSettings &stored, QMenu &view_menu)
    : QObject(&window),
      window_(window),
      session_(session),
      auto_answers_(auto_answers),
      stored_(stored)
{
    rules_ = as_written(stored_.rules());
    auto_answers_.set_rules(rules_);
    // A rule kept on that cannot answer (settings edited by hand) is off, as the dock would
    // show it: the file it is saved to must load again.
    bool switched = false;
    for (int rule = 0; rule < rules_.size(); ++rule) {
        if (rules_[rule].enabled && !auto_answers_.rules().problem(rule).isEmpty()) {
            rules_[rule].enabled = false;
            switched = true;
        }
    }
    if (switched)
        auto_answers_.set_rules(rules_);
    command_count_ = int(stored_.commands().size());

    view_menu.addSeparator();
    commands_action = add_action(&view_menu, messages::ACTION_COMMANDS, QKeySequence(), true);
    connect(commands_action, &QAction::triggered, this,
            [this](bool on) { tessary::run_guarded([this, on] { show_dock(*commands(), on); }); });
    answers_action = add_action(&view_menu, messages::ACTION_ANSWERS, QKeySequence(), true);
    connect(answers_action, &QAction::triggered, this,
            [this](bool on) { tessary::run_guarded([this, on] { show_dock(*answers(), on); }); });

    for (int index = 0; index < CommandsDock::KEYED_COMMANDS; ++index) {
        auto *key = new QAction(text(messages::COMMAND_KEY_ENTRY).arg(index + 1), this);
        key->setShortcut(CommandsDock::key_of(index));
        key->setShortcutContext(Qt::WindowShortcut);
        key->setEnabled(index < command_count_);
        connect(key, &QAction::triggered, this,
                guarded([this, index] { commands()->send(index); }));
        window.addAction(key);
        key_actions << key;
    }

    // Docks built later take their places from here (restoreDockWidget).
    window.restoreState(stored_.window_state());
    layout_restored_ = true;
    if (stored_.dock_shown(QString::fromLatin1(CommandsDock::OBJECT_NAME)))
        commands()->show();
    if (stored_.dock_shown(QString::fromLatin1(AnswersDock::OBJECT_NAME)))
        answers()->show();
}

// The pointer is assigned before adopt() runs because place() compares against it to tell which
// dock it was given.
CommandsDock *Docks::commands()
{
    if (!commands_) {
        commands_ = new CommandsDock(session_, stored_.commands(), &window_);
        connect(commands_, &CommandsDock::commands_changed, this, &Docks::commands_set);
        adopt(*commands_, *commands_action);
    }
    return commands_;
}

// Starts from rules_, not from the settings, so the dock gets the list with unworkable rules
// already switched off.
AnswersDock *Docks::answers()
{
    if (!answers_) {
        answers_ = new AnswersDock(session_, auto_answers_, rules_, &window_);
        connect(answers_, &AnswersDock::rules_changed, this, &Docks::rules_set);
        adopt(*answers_, *answers_action);
    }
    return answers_;
}

// A template because the status signal and the two buttons belong to the dock classes, not to
// QDockWidget. Placing comes before following, so that the action starts from the state the dock
// ends up in.
template <typename Dock>
void Docks::adopt(Dock &dock, QAction &action)
{
    place(dock);
    follow(dock, action);
    connect(&dock, &Dock::status, this, &Docks::status);
    connect(dock.load_button, &QPushButton::clicked, this, guarded([this] { ask_load(); }));
    connect(dock.save_button, &QPushButton::clicked, this, guarded([this] { ask_save(); }));
}

// Where the dock was when the window last closed, or on the right, in a tab beside the other.
void Docks::place(QDockWidget &dock)
{
    if (layout_restored_ && window_.restoreDockWidget(&dock))
        return;
    window_.addDockWidget(Qt::RightDockWidgetArea, &dock);
    QDockWidget *other = &dock == commands_ ? static_cast<QDockWidget *>(answers_)
                                            : static_cast<QDockWidget *>(commands_);
    if (other && !other->isFloating() && window_.dockWidgetArea(other) == Qt::RightDockWidgetArea)
        window_.tabifyDockWidget(other, &dock);
    // Left hidden, since load_file() may build a dock that nobody asked to see; the constructor or
    // show_dock() shows it.
    dock.hide();
}

// The check mark follows toggleViewAction and not visibilityChanged, which also reports false when
// the dock goes behind another tab.
void Docks::follow(QDockWidget &dock, QAction &action)
{
    action.setChecked(!dock.isHidden());
    connect(dock.toggleViewAction(), &QAction::toggled, &action, [&action](bool shown) {
        const QSignalBlocker quiet(&action);
        action.setChecked(shown);
    });
    connect(&dock, &QDockWidget::visibilityChanged, this, &Docks::layout_changed);
    connect(&dock, &QDockWidget::topLevelChanged, this, &Docks::layout_changed);
}

void Docks::show_dock(QDockWidget &dock, bool shown)
{
    dock.setVisible(shown);
    // In a tab behind the other dock it would stay out of sight.
    if (shown)
        dock.raise();
}

// Going from four commands to three disables the key at index 3, so that it does not ask for a
// command that is gone.
void Docks::commands_set(const QVector<CommandEntry> &commands)
{
    stored_.set_commands(commands);
    command_count_ = int(commands.size());
    for (int index = 0; index < key_actions.size(); ++index)
        key_actions[index]->setEnabled(index < command_count_);
}

void Docks::rules_set(const QVector<AnswerRule> &rules)
{
    rules_ = rules;
    stored_.set_rules(rules);
    emit rules_changed(rules);
}

void Docks::ask_load()
{
    const QString path =
        FileDialogs::open_file(&window_, FileKind::Answers, text(messages::ANSWERS_DIALOG_TITLE),
                               text(messages::ANSWERS_FILTER));
    if (!path.isEmpty())
        load_file(path);
}

void Docks::ask_save()
{
    const QString path =
        FileDialogs::save_file(&window_, FileKind::Answers, text(messages::ANSWERS_DIALOG_TITLE),
                               proposed_file_name(QStringLiteral("answers"), QStringLiteral("txt")),
                               text(messages::ANSWERS_FILTER));
    if (!path.isEmpty())
        save_file(path);
}

// The whole file is read before either dock is touched, so a failed reading leaves the present
// entries as they were. Loading builds both docks if need be.
bool Docks::load_file(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    const AnswersFileReading reading = read_answers_file(path);
    if (!reading.file) {
        const QString why = reading.error_line == 0
            ? text(messages::ANSWERS_UNREADABLE).arg(shown, reading.error)
            : text(messages::ANSWERS_MALFORMED)
                  .arg(shown)
                  .arg(reading.error_line)
                  .arg(reading.error);
        QMessageBox::warning(&window_, text(messages::ALERT_TITLE), why);
        return false;
    }
    QVector<CommandEntry> loaded;
    loaded.reserve(reading.file->commands.size());
    for (const SavedCommand &saved : reading.file->commands)
        loaded << from_saved(saved);
    commands()->set_commands(loaded);
    answers()->set_rules(reading.file->answers);
    emit status(text(messages::STATUS_ANSWERS_LOADED)
                    .arg(reading.file->answers.size())
                    .arg(loaded.size())
                    .arg(shown));
    return true;
}

// Rules come from rules_, commands from the dock, which is built if need be. The counts reported
// are of what was written: five commands of which one has no saved form are reported as four.
bool Docks::save_file(const QString &path)
{
    AnswersFile content;
    content.answers = rules_;
    for (const CommandEntry &command : commands()->commands())
        if (const std::optional<SavedCommand> saved = to_saved(command))
            content.commands << *saved;
    const QByteArray bytes = format_answers_file(content);
    const QString shown = QDir::toNativeSeparators(path);
    QSaveFile file(path);
    // QSaveFile puts the new content in place only at commit(), so a failed open or a short write
    // leaves an existing file as it was.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) {
        emit status(text(messages::STATUS_ANSWERS_SAVED)
                        .arg(content.answers.size())
                        .arg(content.commands.size())
                        .arg(shown));
        return true;
    }
    QMessageBox::warning(&window_, text(messages::ALERT_TITLE),
                         text(messages::ANSWERS_SAVE_FAILED).arg(shown, file.errorString()));
    return false;
}

// A dock not built in this run counts as not shown. isHidden() looks at the dock's own state, so a
// window that is already closed does not make its docks count as hidden.
void Docks::remember_layout()
{
    stored_.set_window_state(window_.saveState());
    stored_.set_dock_shown(QString::fromLatin1(CommandsDock::OBJECT_NAME),
                           commands_ && !commands_->isHidden());
    stored_.set_dock_shown(QString::fromLatin1(AnswersDock::OBJECT_NAME),
                           answers_ && !answers_->isHidden());
}

} // namespace tandrel
