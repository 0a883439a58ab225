#pragma once

#include "session/answersfile.h"

#include <QDockWidget>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVector>

#include <climits>
#include <vector>

namespace tandrel {

class AutoAnswers;
class Session;

// The "Answers" dock: the rules that answer the device by themselves, in order: each a
// pattern, a reply that may use what the pattern captured (\1 ...), a delay and a box that
// switches it on. A rule that cannot answer (its pattern does not compile, its reply is
// malformed) is marked, says why under the table, and stays off until it is mended; a new
// rule starts off and comes on once it has a pattern that compiles. Beside each rule, how
// often it answered since Connect, or that it was stopped for answering replies that came
// back in a loop.
//
// The table's keys: Space switches the current rule on or off, F2 or Enter edits the current
// cell, Delete removes the selected rules and Ctrl+Z brings them back.
class AnswersDock final : public QDockWidget {
    Q_OBJECT

public:
    enum Column { On, Pattern, Reply, Delay, Fired, COLUMNS };
    static constexpr const char *OBJECT_NAME = "answers_dock";

    // Shows rules, which the automatic answers already have.
    AnswersDock(Session &session, AutoAnswers &answers, const QVector<AnswerRule> &rules,
                QWidget *parent = nullptr);

    QVector<AnswerRule> rules() const;
    // Shows rules and hands them to the automatic answers, in the form the answers file holds them.
    void set_rules(const QVector<AnswerRule> &rules);
    // Adds a rule, off until its pattern compiles, and starts editing its pattern.
    void add_rule(const AnswerRule &rule = {QString(), QString(), 0, false});
    // Removes the selected rules (or the current one); undo_remove() brings them back.
    void remove_selected();
    void undo_remove();

    QTableWidget *table = nullptr;
    // Why the current rule, or else the first that cannot answer, cannot answer.
    QLabel *problem_label = nullptr;
    QPushButton *load_button = nullptr;
    QPushButton *save_button = nullptr;

signals:
    void rules_changed(const QVector<tandrel::AnswerRule> &rules);
    // A passing word for the status bar.
    void status(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Removed {
        int row;
        AnswerRule rule;
        bool held;
    };

    void show_rules(const QVector<AnswerRule> &rules);
    void show_marks();
    void show_problem();
    void edited();
    void apply(const QVector<AnswerRule> &rules, int new_from = INT_MAX);
    void show_counts();
    void move(int by);
    bool table_key(int key, Qt::KeyboardModifiers modifiers);
    void toggle_current();
    void edit_current();

    AutoAnswers &answers_;
    bool showing_ = false; // set while the table is filled, so that it is no edit
    // What the table showed last, and which rules are off only until they can answer.
    QVector<AnswerRule> shown_;
    QVector<bool> held_;
    // The last removals, newest last.
    std::vector<std::vector<Removed>> removed_;
};

} // namespace tandrel
