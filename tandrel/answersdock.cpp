#include "tandrel/answersdock.h"

#include "session/autoanswers.h"
#include "session/messages.h"
#include "session/session.h"
#include "tandrel/widgethelpers.h"

#include "tessary/error.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

namespace tandrel {

namespace {

using messages::text;

QTableWidgetItem *cell(const QString &content, bool editable = true)
{
    auto *item = new QTableWidgetItem(content);
    if (!editable)
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

} // namespace

AnswersDock::AnswersDock(Session &session, AutoAnswers &answers, QWidget *parent)
    : QDockWidget(text(messages::DOCK_ANSWERS), parent),
      answers_(answers)
{
    setObjectName(QStringLiteral("answers_dock"));
    auto *body = new QWidget(this);
    auto *column = new QVBoxLayout(body);
    table = new QTableWidget(0, COLUMNS, body);
    table->setHorizontalHeaderLabels(messages::to_list(messages::ANSWER_COLUMNS));
    for (int column = 0; column < COLUMNS; ++column)
        table->horizontalHeaderItem(column)->setToolTip(
            text(messages::ANSWER_COLUMN_TIPS.at(size_t(column))));
    // The pattern and the reply get the room; the rest is as wide as it needs to be.
    for (const int column : {On, Delay, Fired})
        table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(Pattern, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(Reply, QHeaderView::Stretch);
    table->verticalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    column->addWidget(table);
    connect(table, &QTableWidget::itemChanged, this, guarded([this] { edited(); }));

    auto *edit_row = new QHBoxLayout;
    connect(add_button(edit_row, messages::ANSWER_ADD, body), &QPushButton::clicked, this,
            guarded([this] { add_rule(); }));
    connect(add_button(edit_row, messages::LIST_REMOVE, body), &QPushButton::clicked, this,
            guarded([this] {
                if (table->currentRow() >= 0) {
                    table->removeRow(table->currentRow());
                    edited();
                }
            }));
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

    connect(&answers, &AutoAnswers::answered, this, [this] { show_counts(); });
    connect(&session, &Session::state_changed, this, [this] { show_counts(); });
    connect(&answers, &AutoAnswers::rule_stopped, this, [this](int rule) {
        show_counts();
        emit status(text(messages::STATUS_ANSWER_STOPPED).arg(rule + 1));
    });
}

QVector<AnswerRule> AnswersDock::rules() const
{
    QVector<AnswerRule> rules;
    for (int row = 0; row < table->rowCount(); ++row) {
        const auto content = [this, row](int column) {
            const QTableWidgetItem *item = table->item(row, column);
            return item ? item->text() : QString();
        };
        const QTableWidgetItem *on = table->item(row, On);
        rules << AnswerRule{content(Pattern), content(Reply), content(Delay).toInt(),
                            on && on->checkState() == Qt::Checked};
    }
    return rules;
}

void AnswersDock::set_rules(const QVector<AnswerRule> &rules)
{
    show_rules(rules);
    edited();
}

void AnswersDock::add_rule(const AnswerRule &rule)
{
    QVector<AnswerRule> all = rules();
    all << rule;
    set_rules(all);
    table->setCurrentCell(table->rowCount() - 1, Pattern);
}

void AnswersDock::show_rules(const QVector<AnswerRule> &rules)
{
    showing_ = true;
    table->setRowCount(int(rules.size()));
    for (int row = 0; row < rules.size(); ++row) {
        const AnswerRule &rule = rules[row];
        QTableWidgetItem *on = cell(QString(), false);
        on->setFlags(on->flags() | Qt::ItemIsUserCheckable);
        on->setCheckState(rule.enabled ? Qt::Checked : Qt::Unchecked);
        table->setItem(row, On, on);
        table->setItem(row, Pattern, cell(rule.pattern));
        table->setItem(row, Reply, cell(rule.reply));
        table->setItem(row, Delay, cell(QString::number(rule.delay_ms)));
        table->setItem(row, Fired, cell(QString(), false));
        // A rule that cannot answer says why, in red.
        const QString problem = answer_rule_problem(rule);
        for (int column = Pattern; column <= Delay; ++column) {
            table->item(row, column)->setToolTip(problem);
            table->item(row, column)->setForeground(problem.isEmpty() ? QBrush() : QBrush(Qt::red));
        }
    }
    showing_ = false;
    show_counts();
}

void AnswersDock::edited()
{
    if (showing_)
        return;
    const QVector<AnswerRule> now = rules();
    show_rules(now); // the marks of rules that cannot answer follow the edit
    answers_.set_rules(now);
    emit rules_changed(now);
}

void AnswersDock::show_counts()
{
    showing_ = true;
    const AnswerRules &answers = answers_.rules();
    for (int row = 0; row < table->rowCount(); ++row) {
        if (QTableWidgetItem *fired = table->item(row, Fired))
            fired->setText(answers.stopped(row) ? text(messages::ANSWER_STOPPED)
                                                : QString::number(answers.fired(row)));
    }
    showing_ = false;
}

void AnswersDock::move(int by)
{
    const int from = table->currentRow();
    QVector<AnswerRule> all = rules();
    const int to = from + by;
    if (from < 0 || to < 0 || to >= all.size())
        return;
    std::swap(all[from], all[to]);
    set_rules(all);
    table->setCurrentCell(to, table->currentColumn());
}

} // namespace tandrel
