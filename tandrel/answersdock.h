#pragma once

#include "session/answersfile.h"

#include <QDockWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QVector>

namespace tandrel {

class Session;

// The "Answers" dock: the rules that answer the device by themselves, in order: each a
// pattern, a reply that may use what the pattern captured (\1 ...), a delay and a box that
// switches it on. A rule that cannot answer (its pattern does not compile, its reply is
// malformed) is marked and never fires; beside each rule, how often it answered since Connect,
// or that it was stopped for answering replies that came back in a loop.
class AnswersDock final : public QDockWidget {
    Q_OBJECT

public:
    enum Column { On, Pattern, Reply, Delay, Fired, COLUMNS };

    AnswersDock(Session &session, QWidget *parent = nullptr);

    QVector<AnswerRule> rules() const;
    // Shows rules and hands them to the session.
    void set_rules(const QVector<AnswerRule> &rules);
    void add_rule(const AnswerRule &rule = {});

    QTableWidget *table = nullptr;
    QPushButton *load_button = nullptr;
    QPushButton *save_button = nullptr;

signals:
    void rules_changed(const QVector<tandrel::AnswerRule> &rules);
    // A passing word for the status bar.
    void status(const QString &text);

private:
    void show_rules(const QVector<AnswerRule> &rules);
    void edited();
    void show_counts();
    void move(int by);

    Session &session_;
    bool showing_ = false; // set while the table is filled, so that it is no edit
};

} // namespace tandrel
