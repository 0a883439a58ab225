/*
 * Shows the answer rules in an editable table and keeps the automatic answers in step with it.
 * Between changes the table itself is the record: an operation reads it with rules(), alters that
 * copy and passes it to apply(), which hands it to the automatic answers, switches rules on or off
 * by whether they can answer, shows the result and announces it. held_ has one entry per row and
 * moves with its rule; it marks rules that are off only until they are mended. Filling the table
 * raises the same signals as typing, so showing_ is set around it.
 */
#include "tandrel/answersdock.h"

#include "session/autoanswers.h"
#include "session/messages.h"
#include "session/session.h"
#include "tandrel/widgethelpers.h"

#include "tessary/error.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace tandrel {

namespace {

using messages::text;

QTableWidgetItem *cell(bool editable = true)
{
    auto *item = new QTableWidgetItem;
    if (!editable)
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

void set_text(QTableWidgetItem &item, const QString &content)
{
    if (item.text() != content)
        item.setText(content);
}

// A rule that is off only because it cannot answer yet comes on once it can.
bool waits_for_mending(const AnswerRule &rule, const QString &problem)
{
    // A rule without a pattern also waits, even where no problem is reported for it. One that is
    // off although it could answer does not wait, and stays off.
    return !rule.enabled && (!problem.isEmpty() || rule.pattern.isEmpty());
}

} // namespace

AnswersDock::AnswersDock(Session &session, AutoAnswers &answers, const QVector<AnswerRule> &rules,
                         QWidget *parent)
    : QDockWidget(text(messages::DOCK_ANSWERS), parent),
      answers_(answers)
{
    setObjectName(QString::fromLatin1(OBJECT_NAME));
    auto *body = new QWidget(this);
    auto *column = new QVBoxLayout(body);
    table = new QTableWidget(0, COLUMNS, body);
    table->setHorizontalHeaderLabels(messages::to_list(messages::ANSWER_COLUMNS));
    for (int column = 0; column < COLUMNS; ++column)
        table->horizontalHeaderItem(column)->setToolTip(
            text(messages::ANSWER_COLUMN_TIPS.at(size_t(column))));
    // The pattern and the reply get the room; the rest is as wide as its widest content can
    // be, measured once (measuring the contents of thousands of rows at each change is slow).
    QHeaderView *header = table->horizontalHeader();
    const QFontMetrics metrics(table->font());
    const int margin = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 12;
    // The entries pair by position with narrow below: the tick box, the longest delay, the word
    // for a stopped rule. A column is made wider still where its heading needs more.
    const int widest[] = {style()->pixelMetric(QStyle::PM_IndicatorWidth),
                          metrics.horizontalAdvance(QString::number(MAX_ANSWER_DELAY_MS)),
                          metrics.horizontalAdvance(text(messages::ANSWER_STOPPED))};
    const int narrow[] = {On, Delay, Fired};
    for (int i = 0; i < 3; ++i)
        header->resizeSection(narrow[i],
                              qMax(header->sectionSizeHint(narrow[i]), widest[i] + margin));
    header->setSectionResizeMode(Pattern, QHeaderView::Stretch);
    header->setSectionResizeMode(Reply, QHeaderView::Stretch);
    table->verticalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Tab leaves the table (the arrows move within it), as everywhere else in the window.
    table->setTabKeyNavigation(false);
    table->installEventFilter(this);
    column->addWidget(table);
    // show_rules() below already raises this signal; edited() ignores it while showing_ is set.
    connect(table, &QTableWidget::itemChanged, this, guarded([this] { edited(); }));
    connect(table, &QTableWidget::currentCellChanged, this, [this] { show_problem(); });

    problem_label = new QLabel(body);
    problem_label->setWordWrap(true);
    problem_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    problem_label->setStyleSheet(QStringLiteral("QLabel { color: #c00000; }"));
    problem_label->hide();
    column->addWidget(problem_label);

    auto *edit_row = new QHBoxLayout;
    connect(add_button(edit_row, messages::ANSWER_ADD, body), &QPushButton::clicked, this,
            guarded([this] { add_rule(); }));
    connect(add_button(edit_row, messages::LIST_REMOVE, body), &QPushButton::clicked, this,
            guarded([this] { remove_selected(); }));
    connect(add_button(edit_row, messages::LIST_UP, body), &QPushButton::clicked, this,
            guarded([this] { move(-1); }));
    connect(add_button(edit_row, messages::LIST_DOWN, body), &QPushButton::clicked, this,
            guarded([this] { move(+1); }));
    column->addLayout(edit_row);
    auto *file_row = new QHBoxLayout;
    load_button = add_button(file_row, messages::FILE_LOAD, body);
    save_button = add_button(file_row, messages::FILE_SAVE, body);
    column->addLayout(file_row);
    setWidget(body);

    // held_ must be filled before show_rules(), which consults it through show_problem().
    // problem(row) is looked up by position, so rules must be the list the automatic answers have,
    // in the same order. Nothing is handed on or announced here, unlike in set_rules().
    for (int row = 0; row < rules.size(); ++row)
        held_ << waits_for_mending(rules[row], answers_.rules().problem(row));
    show_rules(rules);

    connect(&answers, &AutoAnswers::answered, this, [this] { show_counts(); });
    connect(&session, &Session::state_changed, this, [this] { show_counts(); });
    connect(&answers, &AutoAnswers::rule_stopped, this, [this](int rule) {
        show_counts();
        emit status(text(messages::STATUS_ANSWER_STOPPED).arg(rule + 1));
    });
}

// Reads the rules back from the cells, since the table is where edits land first. A missing item
// reads as empty text, 0 or off. The delay is forced into 0 to MAX_ANSWER_DELAY_MS, so -5 becomes
// 0, and apply() then writes the corrected number back into the cell.
QVector<AnswerRule> AnswersDock::rules() const
{
    QVector<AnswerRule> rules;
    rules.reserve(table->rowCount());
    for (int row = 0; row < table->rowCount(); ++row) {
        const auto content = [this, row](int column) {
            const QTableWidgetItem *item = table->item(row, column);
            return item ? item->data(Qt::EditRole) : QVariant();
        };
        const QTableWidgetItem *on = table->item(row, On);
        rules << as_written(AnswerRule{content(Pattern).toString(), content(Reply).toString(),
                                       qBound(0, content(Delay).toInt(), MAX_ANSWER_DELAY_MS),
                                       on && on->checkState() == Qt::Checked});
    }
    return rules;
}

void AnswersDock::set_rules(const QVector<AnswerRule> &rules)
{
    // Removed rules are stored with their row numbers in the old list, which mean nothing in the
    // new one.
    removed_.clear();
    held_.clear();
    QVector<AnswerRule> written;
    written.reserve(rules.size());
    for (const AnswerRule &rule : rules)
        written << as_written(rule);
    apply(written, 0);
}

void AnswersDock::add_rule(const AnswerRule &rule)
{
    QVector<AnswerRule> all = rules();
    all << as_written(rule);
    // Only the last row counts as new, so the other rules keep what held_ says of them.
    apply(all, int(all.size()) - 1);
    const int row = table->rowCount() - 1;
    table->setCurrentCell(row, Pattern);
    table->setFocus();
    table->editItem(table->item(row, Pattern));
}

// Fills the table with rules, changing only what differs from what it shows.
void AnswersDock::show_rules(const QVector<AnswerRule> &rules)
{
    showing_ = true;
    // Rows cut off here take their items with them; added rows start without items and get them
    // below.
    table->setRowCount(int(rules.size()));
    for (int row = 0; row < rules.size(); ++row) {
        const AnswerRule &rule = rules[row];
        if (!table->item(row, On)) {
            table->setItem(row, On, cell(false));
            table->setItem(row, Pattern, cell());
            table->setItem(row, Reply, cell());
            table->setItem(row, Delay, cell());
            table->setItem(row, Fired, cell(false));
        }
        const Qt::CheckState on = rule.enabled ? Qt::Checked : Qt::Unchecked;
        if (table->item(row, On)->data(Qt::CheckStateRole) != on)
            table->item(row, On)->setCheckState(on);
        set_text(*table->item(row, Pattern), rule.pattern);
        set_text(*table->item(row, Reply), rule.reply);
        if (table->item(row, Delay)->data(Qt::EditRole) != QVariant(rule.delay_ms))
            table->item(row, Delay)->setData(Qt::EditRole, rule.delay_ms);
    }
    // edited() compares against shown_ to see which box was switched, so it must match what the
    // cells now hold.
    shown_ = rules;
    showing_ = false;
    show_marks();
    show_counts();
}

// A rule that cannot answer is red, says why as its tip and cannot be switched on.
void AnswersDock::show_marks()
{
    showing_ = true;
    const AnswerRules &answers = answers_.rules();
    for (int row = 0; row < table->rowCount(); ++row) {
        const QString problem = answers.problem(row);
        QTableWidgetItem *on = table->item(row, On);
        const Qt::ItemFlags flags = problem.isEmpty() ? on->flags() | Qt::ItemIsUserCheckable
                                                      : on->flags() & ~Qt::ItemIsUserCheckable;
        if (flags != on->flags())
            on->setFlags(flags);
        for (int column = Pattern; column <= Delay; ++column) {
            QTableWidgetItem *item = table->item(row, column);
            // The tip doubles as the record of what the cell was last marked with: tip and colour
            // change together or not at all.
            if (item->toolTip() != problem) {
                item->setToolTip(problem);
                item->setForeground(problem.isEmpty() ? QBrush() : QBrush(Qt::red));
            }
        }
    }
    showing_ = false;
    show_problem();
}

// Picks the one problem to show: the current rule's, else the first in the table, else a hint that
// the current rule waits for its pattern. With rule 4 current and able to answer and rule 2
// malformed, the label speaks of rule 2. When none of these applies the label is hidden.
void AnswersDock::show_problem()
{
    const AnswerRules &answers = answers_.rules();
    const int current = table->currentRow();
    int row = current >= 0 && !answers.problem(current).isEmpty() ? current : -1;
    for (int i = 0; row < 0 && i < table->rowCount(); ++i) {
        if (!answers.problem(i).isEmpty())
            row = i;
    }
    QString shown;
    if (row >= 0)
        shown = text(messages::ANSWER_PROBLEM).arg(row + 1).arg(answers.problem(row));
    else if (current >= 0 && current < held_.size() && held_[current])
        shown = text(messages::ANSWER_NEEDS_PATTERN).arg(current + 1);
    problem_label->setText(shown);
    problem_label->setVisible(!shown.isEmpty());
}

void AnswersDock::edited()
{
    if (showing_)
        return;
    const QVector<AnswerRule> now = rules();
    for (int row = 0; row < now.size() && row < shown_.size(); ++row) {
        // The operator switched it: it is no longer waiting.
        if (now[row].enabled != shown_[row].enabled)
            held_[row] = false;
    }
    apply(now);
}

// Hands rules to the automatic answers; a rule that cannot answer goes off until it is mended, then
// comes back on. Whether the rules from new_from on wait for their mending is told by what
// they are.
void AnswersDock::apply(const QVector<AnswerRule> &rules, int new_from)
{
    // Works in two rounds, because a rule's problem is known only after the automatic answers have
    // taken the rules: the first hands them over and reads the problems, the second hands over the
    // corrected switches, if one changed. A rule that is on with the pattern "(" goes off and is
    // held; when the pattern becomes "(a)" the problem is gone and it comes on again. A new rule
    // that is off without a pattern is held too, but stays off until it has one.
    QVector<AnswerRule> all = rules;
    // Added rows start as not held; move(), remove_selected() and undo_remove() have already
    // rearranged the entries to match rules.
    held_.resize(all.size());
    answers_.set_rules(all);
    bool switched = false;
    for (int row = 0; row < all.size(); ++row) {
        const QString problem = answers_.rules().problem(row);
        if (row >= new_from)
            held_[row] = waits_for_mending(all[row], problem);
        if (!problem.isEmpty() && all[row].enabled) {
            all[row].enabled = false;
            held_[row] = true;
            switched = true;
        } else if (held_[row] && problem.isEmpty() && !all[row].pattern.isEmpty()) {
            all[row].enabled = true;
            held_[row] = false;
            switched = true;
        }
    }
    if (switched)
        answers_.set_rules(all);
    // Shown only after the switching, so that shown_ and the ticks hold the final state.
    show_rules(all);
    emit rules_changed(all);
}

void AnswersDock::show_counts()
{
    showing_ = true;
    const AnswerRules &answers = answers_.rules();
    for (int row = 0; row < table->rowCount(); ++row) {
        if (QTableWidgetItem *fired = table->item(row, Fired))
            set_text(*fired,
                     answers.stopped(row) ? text(messages::ANSWER_STOPPED)
                                          : QString::number(answers.fired(row)));
    }
    showing_ = false;
}

void AnswersDock::move(int by)
{
    const int from = table->currentRow();
    QVector<AnswerRule> all = rules();
    const int to = from + by;
    // With no current row from is -1, which moving down would turn into row 0, a valid one; hence
    // the separate test.
    if (from < 0 || to < 0 || to >= all.size())
        return;
    std::swap(all[from], all[to]);
    // held_ is swapped too, or the wait of one rule would pass to its neighbour.
    std::swap(held_[from], held_[to]);
    apply(all);
    table->setCurrentCell(to, table->currentColumn());
}

void AnswersDock::remove_selected()
{
    std::vector<int> rows;
    for (const QModelIndex &index : table->selectionModel()->selectedRows())
        rows.push_back(index.row());
    if (rows.empty() && table->currentRow() >= 0)
        rows.push_back(table->currentRow());
    if (rows.empty())
        return;
    std::sort(rows.begin(), rows.end());
    QVector<AnswerRule> all = rules();
    std::vector<Removed> removed;
    // The highest row goes first so that the numbers of the rest stay right: of rows 1 and 3, 3 is
    // taken out, then 1. Each is put at the front of removed, which leaves it in ascending order
    // for undo_remove().
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        removed.insert(removed.begin(), Removed{*it, all[*it], held_[*it]});
        all.removeAt(*it);
        held_.removeAt(*it);
    }
    removed_.push_back(std::move(removed));
    apply(all);
    emit status(rows.size() == 1 ? text(messages::STATUS_RULE_REMOVED).arg(rows.front() + 1)
                                 : text(messages::STATUS_RULES_REMOVED).arg(rows.size()));
}

void AnswersDock::undo_remove()
{
    if (removed_.empty())
        return;
    const std::vector<Removed> back = std::move(removed_.back());
    removed_.pop_back();
    QVector<AnswerRule> all = rules();
    // Ascending order puts each rule back at its old number: with 1 and 3 removed, 1 goes in first
    // and makes 3 right again. If the list has become shorter meanwhile, the rule goes to the end
    // instead.
    for (const Removed &rule : back) {
        const int row = qMin(rule.row, int(all.size()));
        all.insert(row, rule.rule);
        held_.insert(row, rule.held);
    }
    apply(all);
    table->setCurrentCell(qMin(back.front().row, table->rowCount() - 1), Pattern);
    emit status(text(messages::STATUS_RULES_BACK).arg(back.size()));
}

bool AnswersDock::eventFilter(QObject *watched, QEvent *event)
{
    // Keys the table itself has; not those an editor in it passes on.
    if (watched == table && event->type() == QEvent::KeyPress
        && QApplication::focusWidget() == table) {
        const auto *key = static_cast<QKeyEvent *>(event);
        bool handled = false;
        tessary::run_guarded([&] {
            handled = key->matches(QKeySequence::Undo) ? (undo_remove(), true)
                                                       : table_key(key->key(), key->modifiers());
        });
        return handled;
    }
    return QDockWidget::eventFilter(watched, event);
}

bool AnswersDock::table_key(int key, Qt::KeyboardModifiers modifiers)
{
    // Keys with Shift, Ctrl or Alt stay the table's own; the Enter of the number pad carries
    // KeypadModifier and must pass.
    if (modifiers & ~Qt::KeypadModifier)
        return false;
    switch (key) {
    case Qt::Key_Space:
        toggle_current();
        return true;
    case Qt::Key_F2:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        edit_current();
        return true;
    case Qt::Key_Delete:
        remove_selected();
        return true;
    default:
        return false;
    }
}

void AnswersDock::toggle_current()
{
    const int row = table->currentRow();
    if (row < 0)
        return;
    QTableWidgetItem *on = table->item(row, On);
    // show_marks() takes this flag from a rule that cannot answer. setCheckState() would set the
    // tick regardless of it, so it is tested here.
    if (!(on->flags() & Qt::ItemIsUserCheckable)) {
        emit status(text(messages::ANSWER_PROBLEM).arg(row + 1).arg(answers_.rules().problem(row)));
        return;
    }
    // Raises itemChanged, and so goes through edited() as a click would.
    on->setCheckState(on->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void AnswersDock::edit_current()
{
    const int row = table->currentRow();
    if (row < 0)
        return;
    const int column = table->currentColumn();
    // On and Fired hold nothing to type, so from there the pattern is edited.
    QTableWidgetItem *item =
        table->item(row, column == Reply || column == Delay ? column : int(Pattern));
    table->setCurrentItem(item);
    table->editItem(item);
}

} // namespace tandrel
