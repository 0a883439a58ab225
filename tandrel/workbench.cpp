/*
 * Adds the Commands and Answers docks and the recent connections menu to the window, and ties them
 * to what is remembered between runs. The constructor fills the docks from the remembered entries
 * and only then listens for changes, which it writes back. The load and save buttons of both docks
 * lead to the same file, which holds the entries of both. A new connection is stored first and the
 * menu rebuilt from the store; choosing an entry hands it to the callback that fills the panels.
 */
#include "tandrel/workbench.h"

#include "session/messages.h"
#include "session/session.h"
#include "tandrel/answersdock.h"
#include "tandrel/commandsdock.h"
#include "tandrel/windowmenus.h"

#include "tessary/error.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QSaveFile>
#include <QTimer>

namespace tandrel {

namespace {

using messages::text;

// Names the local end for a server mode and the remote end for the others, each as host:port,
// between the labels of the mode and the line ending.
QString recent_label(const RecentConnection &connection)
{
    // A remembered number may lie outside the table, so it is clamped to a valid index: with four
    // labels, 9 becomes 3 and -1 becomes 0.
    const int mode = qBound(0, connection.mode, int(messages::MODE_LABELS.size()) - 1);
    const QString where = tessary::is_server(messages::mode_at(mode))
        ? text(messages::STATUS_ON).arg(connection.local_host + ':' + connection.local_port)
        : text(messages::STATUS_TO).arg(connection.remote_host + ':' + connection.remote_port);
    const int eol = qBound(0, connection.eol, int(messages::EOL_LABELS.size()) - 1);
    return text(messages::RECENT_ENTRY)
        .arg(text(messages::MODE_LABELS[mode]), where, text(messages::EOL_LABELS[eol]));
}

} // namespace

Workbench::Workbench(QMainWindow &window, Session &session, AutoAnswers &auto_answers,
                     QMenu &file_menu, QMenu &view_menu,
                     std::function<void(const RecentConnection &)> fill_panels)
    : QObject(&window),
      window_(window),
      fill_panels_(std::move(fill_panels))
{
    // Both docks must be in the window before restoreState below, which can only place docks that
    // are already there. They are hidden first, so they stay hidden when there is no state to
    // restore.
    commands = new CommandsDock(session, &window);
    answers = new AnswersDock(session, auto_answers, &window);
    window.addDockWidget(Qt::RightDockWidgetArea, commands);
    window.addDockWidget(Qt::RightDockWidgetArea, answers);
    window.tabifyDockWidget(commands, answers);
    commands->hide();
    answers->hide();
    // Actions added to the window itself keep their shortcuts working while the dock is hidden.
    for (QAction *key : commands->key_actions)
        window.addAction(key);
    view_menu.addSeparator();
    // A dock's toggleViewAction keeps its own check mark in step, also when the dock is closed
    // from its title bar.
    view_menu.addAction(commands->toggleViewAction());
    view_menu.addAction(answers->toggleViewAction());

    recent_menu = new QMenu(text(messages::MENU_RECENT), &file_menu);
    // Goes in before the entry at index 2, the separator in the menu WindowMenus builds, and so
    // right below Capture. With fewer than three entries value(2) is null, and the submenu is
    // appended.
    file_menu.insertMenu(file_menu.actions().value(2), recent_menu);
    show_recent();

    commands->set_commands(remembered_.commands());
    answers->set_rules(remembered_.rules());
    window.restoreState(remembered_.window_state());
    // Connected after the docks were filled, so that filling them does not write back what was
    // just read.
    connect(commands, &CommandsDock::commands_changed, this,
            [this](const QVector<CommandEntry> &all) { remembered_.set_commands(all); });
    connect(answers, &AnswersDock::rules_changed, this,
            [this](const QVector<AnswerRule> &all) { remembered_.set_rules(all); });
    for (QPushButton *load : {commands->load_button, answers->load_button})
        connect(load, &QPushButton::clicked, this,
                [this] { tessary::run_guarded([this] { ask_load(); }); });
    for (QPushButton *save : {commands->save_button, answers->save_button})
        connect(save, &QPushButton::clicked, this,
                [this] { tessary::run_guarded([this] { ask_save(); }); });
    connect(commands, &CommandsDock::status, this, &Workbench::status);
    connect(answers, &AnswersDock::status, this, &Workbench::status);
    // The list's type is spelled out because the two docks are of different classes, from which no
    // common pointer type would be deduced.
    for (QDockWidget *dock : std::initializer_list<QDockWidget *>{commands, answers})
        connect(dock, &QDockWidget::visibilityChanged, this, [this, dock](bool visible) {
            // Once the layout has taken the dock in.
            if (visible && !dock->isFloating())
                QTimer::singleShot(0, this, [this] { make_room(); });
        });
}

// A dock shown beside the panels at the window's opening size would squeeze both below what
// they need (buttons and labels cut off): the window grows instead, unless the operator has
// maximised it.
void Workbench::make_room()
{
    if (window_.isMaximized() || window_.isFullScreen())
        return;
    // Takes the larger of each dimension, so the window can grow but not shrink: 800x600 with a
    // minimum of 1000x500 becomes 1000x600.
    const QSize needed = window_.size().expandedTo(window_.minimumSizeHint());
    if (needed != window_.size())
        window_.resize(needed);
}

void Workbench::ask_load()
{
    const QString path = QFileDialog::getOpenFileName(
        &window_, text(messages::ANSWERS_DIALOG_TITLE), QString(), text(messages::ANSWERS_FILTER));
    if (!path.isEmpty())
        load_file(path);
}

void Workbench::ask_save()
{
    const QString path = QFileDialog::getSaveFileName(
        &window_, text(messages::ANSWERS_DIALOG_TITLE),
        proposed_file_name(QStringLiteral("answers"), QStringLiteral("txt")),
        text(messages::ANSWERS_FILTER));
    if (!path.isEmpty())
        save_file(path);
}

// The docks are touched only after the whole file has been parsed, so a failure leaves the entries
// of both as they were. A success replaces them.
bool Workbench::load_file(const QString &path)
{
    QFile file(path);
    const QString shown = QDir::toNativeSeparators(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A file that cannot be opened shares the message for a malformed one, with 0 where the
        // line number goes.
        QMessageBox::warning(
            &window_, text(messages::ALERT_TITLE),
            text(messages::ANSWERS_MALFORMED).arg(shown).arg(0).arg(file.errorString()));
        return false;
    }
    const AnswersFileReading reading = parse_answers_file(file.readAll());
    if (!reading.file) {
        QMessageBox::warning(&window_, text(messages::ALERT_TITLE),
                             text(messages::ANSWERS_MALFORMED)
                                 .arg(shown)
                                 .arg(reading.error_line)
                                 .arg(reading.error));
        return false;
    }
    QVector<CommandEntry> loaded;
    for (const SavedCommand &saved : reading.file->commands)
        loaded << from_saved(saved);
    commands->set_commands(loaded);
    answers->set_rules(reading.file->answers);
    return true;
}

// Writes what the docks hold now. Commands for which to_saved gives nothing are skipped without a
// word, and the result is still true.
bool Workbench::save_file(const QString &path)
{
    AnswersFile content;
    content.answers = answers->rules();
    for (const CommandEntry &command : commands->commands())
        if (const std::optional<SavedCommand> saved = to_saved(command))
            content.commands << *saved;
    const QByteArray bytes = format_answers_file(content);
    // The bytes replace the file at path only on commit; if a step before it fails, the earlier
    // file remains.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    QMessageBox::warning(&window_, text(messages::ALERT_TITLE),
                         text(messages::ANSWERS_SAVE_FAILED)
                             .arg(QDir::toNativeSeparators(path), file.errorString()));
    return false;
}

void Workbench::remember_connection(const RecentConnection &connection)
{
    remembered_.add_recent(connection);
    show_recent();
}

// To be called while the docks are still in the window, since saveState records them as they
// stand.
void Workbench::remember_layout() { remembered_.set_window_state(window_.saveState()); }

// Rebuilds the menu from scratch; clear also deletes the old actions, which the menu owns.
void Workbench::show_recent()
{
    recent_menu->clear();
    const QList<RecentConnection> recent = remembered_.recent();
    // The connection is captured by value because the list is gone by the time an entry is chosen.
    for (const RecentConnection &connection : recent)
        recent_menu->addAction(recent_label(connection), this,
                               [this, connection] { fill_panels_(connection); });
    recent_menu->setEnabled(!recent.isEmpty());
}

} // namespace tandrel
