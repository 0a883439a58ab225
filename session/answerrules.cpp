/*
 * Chooses the automatic reply to received bytes: rules are tried in list order, and the first that
 * matches and may fire gives the answer. set_rules compiles the list; answer then applies two loop
 * guards, one counting successive inputs that contain the last reply, the other a rule's recent
 * firings. A rule caught by either stays stopped until reset_counts or set_rules, and its index
 * waits in a queue for take_newly_stopped.
 */
#include "session/answerrules.h"

#include <algorithm>

namespace tandrel {

void AnswerRules::set_rules(const QVector<AnswerRule> &rules)
{
    rules_.clear();
    newly_stopped_.clear();
    last_reply_.clear();
    echoes_in_a_row_ = 0;
    rules_.reserve(static_cast<std::size_t>(rules.size()));
    for (const AnswerRule &rule : rules) {
        Rule compiled;
        compiled.rule = rule;
        // Compiled when the rule was first checked (the file's reader, an earlier set).
        compiled.regex = compiled_pattern(rule.pattern);
        compiled.problem = answer_rule_problem(rule, compiled.regex);
        // A rule with a problem keeps its place without a reply, so indexes still match the
        // caller's list and answer skips it.
        if (compiled.problem.isEmpty())
            compiled.reply = parse_reply(rule.reply, compiled.regex.captureCount(), nullptr);
        rules_.push_back(std::move(compiled));
    }
}

std::optional<AnswerRules::Answer> AnswerRules::answer(const QByteArray &received, qint64 now_ms)
{
    // Without a rule that may answer, the bytes are not turned into text at all (a device that
    // floods the window sends megabytes a second).
    if (std::none_of(rules_.begin(), rules_.end(), [](const Rule &rule) {
            return rule.rule.enabled && !rule.stopped && rule.reply;
        }))
        return std::nullopt;
    // An empty last reply would be found in any input, so it never counts as an echo.
    const bool echo = !last_reply_.isEmpty() && received.contains(last_reply_);
    echoes_in_a_row_ = echo ? echoes_in_a_row_ + 1 : 0;
    const QString text = matchable_text(received);
    for (int i = 0; i < static_cast<int>(rules_.size()); ++i) {
        Rule &rule = rules_[static_cast<std::size_t>(i)];
        if (!rule.rule.enabled || rule.stopped || !rule.reply)
            continue;
        const QRegularExpressionMatch match = rule.regex.match(text);
        if (!match.hasMatch())
            continue;
        if (echoes_in_a_row_ >= LOOP_ECHOES) {
            // Whichever rule answered last, this one would carry the loop on.
            stop(rule, i);
            return std::nullopt;
        }
        // A refusal stops this rule only; later rules may still answer the same input.
        if (!may_fire(rule, i, now_ms))
            continue;
        ++rule.fired;
        last_reply_ = expand_reply(*rule.reply, match, received);
        return Answer{i, last_reply_, rule.rule.delay_ms};
    }
    return std::nullopt;
}

bool AnswerRules::may_fire(Rule &rule, int index, qint64 now_ms)
{
    // The oldest firing is in front. If the window were 1000 ms, one at 0 would count at 999 and
    // be dropped at 1000.
    while (!rule.recent_fires.empty() && now_ms - rule.recent_fires.front() >= LOOP_WINDOW_MS)
        rule.recent_fires.pop_front();
    // Tested before recording: LOOP_FIRES firings pass, and the next within the window stops the
    // rule.
    if (static_cast<int>(rule.recent_fires.size()) >= LOOP_FIRES) {
        stop(rule, index);
        return false;
    }
    rule.recent_fires.push_back(now_ms);
    return true;
}

void AnswerRules::stop(Rule &rule, int index)
{
    rule.stopped = true;
    rule.recent_fires.clear();
    newly_stopped_.push_back(index);
}

const AnswerRules::Rule *AnswerRules::at(int index) const
{
    if (index < 0 || index >= static_cast<int>(rules_.size()))
        return nullptr;
    return &rules_[static_cast<std::size_t>(index)];
}

int AnswerRules::fired(int rule) const { return at(rule) ? at(rule)->fired : 0; }

bool AnswerRules::stopped(int rule) const { return at(rule) && at(rule)->stopped; }

std::optional<int> AnswerRules::take_newly_stopped()
{
    // Gives one index per call, oldest first; call until empty to drain the queue.
    if (newly_stopped_.empty())
        return std::nullopt;
    const int rule = newly_stopped_.front();
    newly_stopped_.pop_front();
    return rule;
}

void AnswerRules::reset_counts()
{
    for (Rule &rule : rules_) {
        rule.fired = 0;
        rule.stopped = false;
        rule.recent_fires.clear();
    }
    newly_stopped_.clear();
    // Forgotten too, so the next input cannot count as an echo.
    last_reply_.clear();
    echoes_in_a_row_ = 0;
}

QString AnswerRules::problem(int rule) const { return at(rule) ? at(rule)->problem : QString(); }

} // namespace tandrel
