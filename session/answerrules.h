#pragma once

#include "session/answersfile.h"
#include "session/escapes.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QVector>

#include <deque>
#include <optional>
#include <vector>

namespace tandrel {

// Which automatic answer, if any, a received burst calls for. Pure logic: no timers, no I/O;
// the caller owns the delays and the sending, and gives the time.
class AnswerRules final {
public:
    // A rule that fires more than this many times within LOOP_WINDOW_MS is answering its own
    // reply in a loop (an echoing device and a rule that matches its own reply): it is stopped.
    static constexpr int LOOP_FIRES = 20;
    static constexpr int LOOP_WINDOW_MS = 2000;
    // A slower loop (a device that echoes, each round a burst apart): when what the device
    // sends holds the last reply given, by whichever rule, this many times in a row, the rule
    // that would answer it is stopped and it goes unanswered. Counted across the rules, so
    // that two rules answering each other's echo (x -> y, y -> x) are bounded as one.
    static constexpr int LOOP_ECHOES = 10;

    struct Answer {
        int rule;
        QByteArray reply;
        int delay_ms;
    };

    // Replaces the rules; counts and stops start afresh. Rules that do not compile are kept
    // (their numbers stay those of the list) but never match; see problem(i).
    void set_rules(const QVector<AnswerRule> &rules);

    // The first enabled, not stopped rule whose pattern matches matchable_text(received)
    // anywhere (unless anchored), with its reply for that match; nothing when none does.
    // The match that would make a rule fire more than LOOP_FIRES times within LOOP_WINDOW_MS
    // stops it instead, and the rules after it are tried; the match of an echo past
    // LOOP_ECHOES stops it and nothing answers. now_ms is the caller's monotonic clock in ms.
    std::optional<Answer> answer(const QByteArray &received, qint64 now_ms);

    // Answers given by the rule since the rules were set or the counts reset.
    int fired(int rule) const;
    bool stopped(int rule) const;
    // Each rule the loop bound stopped, once, in the order they were stopped (for the caller
    // to say so).
    std::optional<int> take_newly_stopped();
    // A new connection: counts and stops cleared.
    void reset_counts();
    // Why the rule never answers (see answer_rule_problem), or an empty text.
    QString problem(int rule) const;

private:
    struct Rule {
        AnswerRule rule;
        QRegularExpression regex;
        std::optional<ReplyTemplate> reply; // nothing when the rule has a problem
        QString problem;
        int fired = 0;
        bool stopped = false;
        std::deque<qint64> recent_fires; // within the loop window, at most LOOP_FIRES
    };

    // False when this fire would break the rate bound; the rule is then stopped.
    bool may_fire(Rule &rule, int index, qint64 now_ms);
    void stop(Rule &rule, int index);
    const Rule *at(int index) const;

    std::vector<Rule> rules_;
    std::deque<int> newly_stopped_;
    // The last reply given by any rule, and how many bursts in a row have held it.
    QByteArray last_reply_;
    int echoes_in_a_row_ = 0;
};

} // namespace tandrel
