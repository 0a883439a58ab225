/*
 * Keeps an ordered list of commands in commands_, shows one row per command, and hands commands to
 * the session singly or as a timed sequence. A row number is also the index into commands_, so
 * changes to the list go through list_changed, which stops a sequence, rebuilds the rows and
 * announces the new list. A sequence runs as a loop of events: next_in_sequence takes one index
 * and calls send, the session's report comes back to sequence_send_finished, and that starts the
 * timer which leads to next_in_sequence again. Removed commands are kept in removed_ with their
 * rows, one group per removal, so that undo_remove can put back the newest group.
 */
#include "tandrel/commandsdock.h"

#include "session/escapes.h"
#include "session/messages.h"
#include "session/session.h"
#include "session/verdictwords.h"
#include "tandrel/widgethelpers.h"

#include "tessary/error.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace tandrel {

namespace {

using messages::text;

// A command's text as the answers file will hold it, meaning the same.
CommandEntry as_written(CommandEntry command)
{
    // Only the escapes form is rewritten; text in the other forms is kept exactly as given.
    if (command.form == SendForm::Escapes)
        command.text = escapes_as_written(command.text);
    return command;
}

bool has_control_character(const QString &name)
{
    // The category covers tab, line feed and DEL as well as U+0080 to U+009F, so a name that
    // passes stays on one line of the list.
    return std::any_of(name.begin(), name.end(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

} // namespace

QKeySequence CommandsDock::key_of(int index)
{
    // An index without a key gives an empty sequence, which command_label sees as an empty string
    // and replaces with blanks. Within the range, index 8 gives (8 + 1) % 10 = 9 and index 9 gives
    // (9 + 1) % 10 = 0.
    if (index < 0 || index >= KEYED_COMMANDS)
        return {};
    // Ctrl+1 .. Ctrl+9, then Ctrl+0, in the order of the keyboard's row.
    return QKeySequence(Qt::CTRL + Qt::Key_0 + (index + 1) % 10);
}

QString command_label(const CommandEntry &command, int index)
{
    const QString key = CommandsDock::key_of(index).toString(QKeySequence::NativeText);
    // The three values go into one arg call, which fills all places in a single pass. With chained
    // calls, a name or text containing "%3" would itself be taken for a place to fill.
    QString label =
        QStringLiteral("%1  %2: %3")
            .arg(key.isEmpty() ? QStringLiteral("      ") : key, command.name, command.text);
    // How it is read and what it ends with, where that is not plain text with the Connect's
    // ending.
    QStringList how;
    // The enumerator's value is the index into the table of words, so the two must keep the same
    // order; the combo boxes in ask depend on this too.
    if (command.form != SendForm::Text)
        how << text(messages::COMMAND_FORMS.at(size_t(command.form)));
    if (command.eol != CommandEol::AsConnected)
        how << text(messages::COMMAND_EOLS.at(size_t(command.eol)));
    if (!how.isEmpty())
        label += QStringLiteral("  (%1)").arg(how.join(QStringLiteral(", ")));
    return label;
}

CommandsDock::CommandsDock(Session &session, const QVector<CommandEntry> &commands, QWidget *parent)
    : QDockWidget(text(messages::DOCK_COMMANDS), parent),
      session_(session)
{
    // QMainWindow's saveState and restoreState recognise a dock by its object name, so changing it
    // loses the saved position.
    setObjectName(QString::fromLatin1(OBJECT_NAME));
    for (const CommandEntry &command : commands)
        commands_ << as_written(command);
    auto *body = new QWidget(this);
    auto *column = new QVBoxLayout(body);
    list = new QListWidget(body);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->installEventFilter(this);
    column->addWidget(list);
    // The lambdas read the current row when they run, not when they are connected. With no current
    // row they pass -1, which send and edit_command turn away.
    connect(list, &QListWidget::itemActivated, this, guarded([this] { send(list->currentRow()); }));

    // Three buttons a row, so that the dock stays narrow beside the panels.
    auto *edit_row = new QHBoxLayout;
    connect(add_button(edit_row, messages::COMMAND_SEND, body), &QPushButton::clicked, this,
            guarded([this] { send(list->currentRow()); }));
    connect(add_button(edit_row, messages::COMMAND_ADD, body), &QPushButton::clicked, this,
            guarded([this] { add_command(); }));
    connect(add_button(edit_row, messages::COMMAND_EDIT, body), &QPushButton::clicked, this,
            guarded([this] { edit_command(list->currentRow()); }));
    column->addLayout(edit_row);
    auto *order_row = new QHBoxLayout;
    connect(add_button(order_row, messages::LIST_REMOVE, body), &QPushButton::clicked, this,
            guarded([this] { remove(); }));
    connect(add_button(order_row, messages::LIST_UP, body), &QPushButton::clicked, this,
            guarded([this] { move(-1); }));
    connect(add_button(order_row, messages::LIST_DOWN, body), &QPushButton::clicked, this,
            guarded([this] { move(+1); }));
    column->addLayout(order_row);

    auto *sequence_row = new QHBoxLayout;
    connect(add_button(sequence_row, messages::COMMAND_RUN_SELECTED, body), &QPushButton::clicked,
            this, guarded([this] { run_selected(); }));
    sequence_row->addWidget(new QLabel(text(messages::COMMAND_DELAY), body));
    sequence_delay = new QSpinBox(body);
    // The upper limit is one day, 86,400,000 ms, which still fits an int.
    sequence_delay->setRange(0, 24 * 60 * 60 * 1000);
    sequence_delay->setValue(500);
    sequence_delay->setSuffix(QStringLiteral(" ms"));
    sequence_row->addWidget(sequence_delay);
    connect(add_button(sequence_row, messages::COMMAND_STOP, body), &QPushButton::clicked, this,
            guarded([this] { stop_sequence(); }));
    column->addLayout(sequence_row);

    auto *file_row = new QHBoxLayout;
    load_button = add_button(file_row, messages::FILE_LOAD, body);
    save_button = add_button(file_row, messages::FILE_SAVE, body);
    column->addLayout(file_row);
    setWidget(body);

    // Single shot, because each step waits for the report of the send before it:
    // sequence_send_finished starts the timer anew, so the delay counts from the end of one send
    // and sends cannot pile up.
    sequence_timer_.setSingleShot(true);
    connect(&sequence_timer_, &QTimer::timeout, this, guarded([this] { next_in_sequence(); }));
    connect(&session, &Session::send_finished, this, &CommandsDock::sequence_send_finished);
    // Only the rows are built here; going through list_changed would emit commands_changed for a
    // list that has not changed.
    show_commands();
}

void CommandsDock::set_commands(const QVector<CommandEntry> &commands)
{
    // Built aside first: commands may be this dock's own list.
    QVector<CommandEntry> written;
    written.reserve(commands.size());
    for (const CommandEntry &command : commands)
        written << as_written(command);
    removed_.clear(); // what Remove took belongs to the list it was taken from
    commands_ = std::move(written);
    list_changed();
}

void CommandsDock::list_changed()
{
    // A sequence holds places in the list, which an edit may have moved.
    stop_sequence();
    show_commands();
    emit commands_changed(commands_);
}

void CommandsDock::show_commands()
{
    // Read before clear, which leaves the list without a current row.
    const int current = list->currentRow();
    list->clear();
    for (int i = 0; i < commands_.size(); ++i)
        list->addItem(command_label(commands_[i], i));
    // The row number is kept, not the command: with row 4 current and three commands left, row 2
    // becomes current. An empty list gives -1, no current row. Callers that want another row set
    // it after list_changed.
    list->setCurrentRow(qMin(current, int(commands_.size()) - 1));
}

bool CommandsDock::send(int index)
{
    // The result tells whether the command was handed to the session. True does not mean that it
    // has gone; that comes later with send_finished.
    if (index < 0 || index >= commands_.size())
        return false;
    const CommandEntry &command = commands_[index];
    const SendPayload payload = payload_of(command);
    if (!payload.refused.isEmpty()) {
        emit status(text(messages::STATUS_NOT_SENT_NOT_HEX).arg(payload.refused));
        return false;
    }
    // A sequence's commands are all for the connection, and the server's client, of its first.
    const bool in_sequence = sequence_running() && !sequence_send_;
    const quint64 id = session_.send(payload.bytes, payload.ending, SendOrigin::Command,
                                     command.name, in_sequence ? sequence_target_ : SendTarget{});
    // The id marks the one report that sequence_send_finished may act on.
    if (in_sequence)
        sequence_send_ = id;
    return true;
}

QVector<int> CommandsDock::selected() const
{
    QVector<int> rows;
    for (const QListWidgetItem *item : list->selectedItems())
        rows << list->row(item);
    // selectedItems promises no order. Ascending rows make a sequence run from top to bottom, and
    // remove relies on them when it walks backwards.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CommandsDock::run_selected() { run_sequence(selected(), sequence_delay->value()); }

void CommandsDock::run_sequence(const QVector<int> &indexes, int delay_ms)
{
    // A sequence still under way is dropped first. The target is then fixed once for the whole
    // run, and the first command goes at once, without the delay. With no indexes nothing is sent.
    stop_sequence();
    sequence_target_ = session_.target();
    sequence_.assign(indexes.begin(), indexes.end());
    sequence_timer_.setInterval(delay_ms);
    next_in_sequence();
}

void CommandsDock::stop_sequence()
{
    // A send already handed to the session is not called back; with sequence_send_ empty, its
    // report is simply passed over.
    sequence_.clear();
    sequence_timer_.stop();
    sequence_send_.reset();
}

void CommandsDock::next_in_sequence()
{
    if (sequence_.empty())
        return;
    const int index = sequence_.front();
    sequence_.pop_front();
    // Must be empty before send is called, since send counts a command as part of the sequence
    // only while no other send of it is awaited.
    sequence_send_.reset();
    // An index outside the list or a text that is refused ends the run, and the commands after it
    // are dropped.
    if (!send(index))
        stop_sequence();
    // The next one follows the delay after this one has gone (sequence_send_finished).
}

void CommandsDock::sequence_send_finished(const SendReport &report)
{
    // The session also reports sends made elsewhere or by hand; these must not move the sequence
    // on.
    if (!sequence_send_ || report.id != *sequence_send_)
        return;
    sequence_send_.reset();
    if (report.verdict != SendVerdict::Sent) {
        stop_sequence();
        emit status(text(messages::STATUS_SEQUENCE_STOPPED).arg(report_sentence(report)));
        return;
    }
    // If the run began with no particular client, the one that the first command reached is kept
    // for the rest.
    if (sequence_target_.client == tessary::ANY_CLIENT)
        sequence_target_.client = report.client;
    // After the last command nothing is left and the timer stays off, which ends the run. With a
    // delay of 500 ms, the second command goes 500 ms after the first one's report.
    if (!sequence_.empty())
        sequence_timer_.start();
}

void CommandsDock::move(int by)
{
    const int from = list->currentRow();
    const int to = from + by;
    // Both ends need the test: without a current row, from is -1 and moving down would give 0, a
    // valid place.
    if (from < 0 || to < 0 || to >= commands_.size())
        return;
    std::swap(commands_[from], commands_[to]);
    list_changed();
    // list_changed kept the old row number, where the other command now stands. Following the
    // moved one lets repeated presses carry it further.
    list->setCurrentRow(to);
    say_keys(qMin(from, to), qMax(from, to));
}

// The keys go with the places in the list: a move changes what they send, and says so.
void CommandsDock::say_keys(int first, int second)
{
    QStringList said;
    for (const int index : {first, second}) {
        if (index < KEYED_COMMANDS)
            said << text(messages::STATUS_COMMAND_KEY)
                        .arg(key_of(index).toString(QKeySequence::NativeText),
                             commands_[index].name);
    }
    // When both places lie beyond the keyed ones, no key has changed its command and nothing is
    // said.
    if (!said.isEmpty())
        emit status(said.join(QStringLiteral(", ")));
}

void CommandsDock::remove()
{
    QVector<int> rows = selected();
    // Without a selection the current row stands in for it.
    if (rows.isEmpty() && list->currentRow() >= 0)
        rows << list->currentRow();
    if (rows.isEmpty())
        return;
    std::vector<Removed> taken;
    // Going from the last row to the first keeps the smaller row numbers valid while commands are
    // taken out. Each is put at the front of taken, so the group ends up ascending: for rows 1 and
    // 3, row 3 goes first and taken holds 1, 3.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        taken.insert(taken.begin(), Removed{*row, commands_[*row]});
        commands_.removeAt(*row);
    }
    removed_.push_back(std::move(taken));
    list_changed();
    emit status(
        rows.size() == 1
            ? text(messages::STATUS_COMMAND_REMOVED).arg(removed_.back().front().command.name)
            : text(messages::STATUS_COMMANDS_REMOVED).arg(rows.size()));
}

void CommandsDock::undo_remove()
{
    if (removed_.empty())
        return;
    const std::vector<Removed> back = std::move(removed_.back());
    removed_.pop_back();
    // Inserting in ascending order restores the old places: row 3 was counted with row 1 present,
    // so row 1 must be back first. The limit puts a command at the end if the list has become
    // shorter since.
    for (const Removed &command : back)
        commands_.insert(qMin(command.row, int(commands_.size())), command.command);
    list_changed();
    // Rebuilding the rows selected the current one; it is cleared so that just the returned
    // commands are selected.
    list->clearSelection();
    for (const Removed &command : back) {
        if (QListWidgetItem *item = list->item(qMin(command.row, list->count() - 1)))
            item->setSelected(true);
    }
    // NoUpdate moves the current row without replacing the selection made above. The front element
    // exists because remove returns before storing an empty group.
    list->setCurrentRow(qMin(back.front().row, list->count() - 1), QItemSelectionModel::NoUpdate);
    emit status(text(messages::STATUS_COMMANDS_BACK).arg(back.size()));
}

bool CommandsDock::eventFilter(QObject *watched, QEvent *event)
{
    // The list's own keys, as the Answers table has them.
    if (watched == list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool undo = key->matches(QKeySequence::Undo);
        // Delete on the numeric keypad carries KeypadModifier, so that one is allowed; with Shift,
        // Ctrl or Alt the key goes on to the list.
        const bool remove_key =
            key->key() == Qt::Key_Delete && !(key->modifiers() & ~Qt::KeypadModifier);
        if (undo || remove_key) {
            tessary::run_guarded([&] { undo ? undo_remove() : remove(); });
            // Reports the key as handled, so that the list does not act on it as well.
            return true;
        }
    }
    return QDockWidget::eventFilter(watched, event);
}

void CommandsDock::add_command(const QString &proposed_text)
{
    CommandEntry start;
    start.text = proposed_text;
    // The number is the count plus one: with four commands in the list the fifth is proposed.
    // Names are not checked for duplicates.
    start.name = text(messages::COMMAND_NEW_NAME).arg(commands_.size() + 1);
    if (const std::optional<CommandEntry> made = ask(start, text(messages::COMMAND_ADD_TITLE))) {
        commands_.append(*made);
        list_changed();
        list->setCurrentRow(int(commands_.size()) - 1);
    }
}

void CommandsDock::edit_command(int index)
{
    if (index < 0 || index >= commands_.size())
        return;
    // Cancel gives no value, so the list stays as it is and a running sequence is not stopped.
    if (const std::optional<CommandEntry> changed =
            ask(commands_[index], text(messages::COMMAND_EDIT_TITLE))) {
        commands_[index] = *changed;
        list_changed();
        list->setCurrentRow(index);
    }
}

// A command as the operator sets it: OK only once it can be sent.
std::optional<CommandEntry> CommandsDock::ask(const CommandEntry &start, const QString &title)
{
    // The dialog lives on the stack and owns its widgets, which go with it on return.
    QDialog dialog(this);
    dialog.setWindowTitle(title);
    auto *form = new QFormLayout(&dialog);
    auto *name = new QLineEdit(start.name, &dialog);
    name->setObjectName(QStringLiteral("name"));
    // Typing replaces the proposed name; the dialog opens with the focus on it.
    name->selectAll();
    name->setFocus();
    form->addRow(text(messages::COMMAND_NAME), name);
    auto *content = new QLineEdit(start.text, &dialog);
    content->setObjectName(QStringLiteral("text"));
    form->addRow(text(messages::COMMAND_TEXT), content);
    auto *reading = new QComboBox(&dialog);
    reading->setObjectName(QStringLiteral("form"));
    reading->addItems(messages::to_list(messages::COMMAND_FORMS));
    reading->setCurrentIndex(int(start.form));
    form->addRow(text(messages::COMMAND_FORM), reading);
    auto *ending = new QComboBox(&dialog);
    ending->setObjectName(QStringLiteral("eol"));
    ending->addItems(messages::to_list(messages::COMMAND_EOLS));
    ending->setCurrentIndex(int(start.eol));
    form->addRow(text(messages::COMMAND_EOL), ending);
    auto *problem = new QLabel(&dialog);
    form->addRow(problem);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    // Reads the widgets afresh on each call, for the check and for the final result alike. The
    // name is trimmed, but the text is taken as typed, spaces included.
    const auto entry = [&] {
        return CommandEntry{name->text().trimmed(), content->text(),
                            SendForm(reading->currentIndex()), CommandEol(ending->currentIndex())};
    };
    // A missing or unusable name takes precedence over a refused text, so one reason shows at a
    // time. A name of blanks only is trimmed to nothing and counts as missing.
    const auto check = [&] {
        const CommandEntry command = entry();
        QString why = payload_of(command).refused;
        if (command.name.isEmpty() || has_control_character(command.name))
            why = text(messages::COMMAND_NEEDS_NAME);
        problem->setText(why);
        buttons->button(QDialogButtonBox::Ok)->setEnabled(why.isEmpty());
    };
    for (QLineEdit *line : {name, content})
        connect(line, &QLineEdit::textChanged, &dialog, check);
    // The form matters as much as the text: the same characters may be fine as plain text and
    // refused as hex.
    for (QComboBox *box : {reading, ending})
        connect(box, qOverload<int>(&QComboBox::currentIndexChanged), &dialog, check);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // The starting values were set before the signals were connected, so the first check has to be
    // made by hand.
    check();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // The text is put into its written form only after OK, so for escapes the stored text may
    // differ from what was typed.
    return as_written(entry());
}

} // namespace tandrel
