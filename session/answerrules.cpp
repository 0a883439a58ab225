#include "session/answerrules.h"

#include <algorithm>

namespace tandrel {

void AnswerRules::set_rules(const QVector<AnswerRule> &rules)
{
    rules_.clear();
    newly_stopped_.clear();
    rules_.reserve(rules.size());
    for (const AnswerRule &rule : rules) {
        Rule compiled;
        compiled.rule = rule;
        compiled.regex = QRegularExpression(rule.pattern);
        compiled.problem = answer_rule_problem(rule);
        if (compiled.problem.isEmpty()) {
            compiled.regex.optimize();
            compiled.reply = parse_reply(rule.reply, compiled.regex.captureCount(), nullptr);
        }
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
    const QString text = matchable_text(received);
    for (int i = 0; i < static_cast<int>(rules_.size()); ++i) {
        Rule &rule = rules_[static_cast<std::size_t>(i)];
        if (!rule.rule.enabled || rule.stopped || !rule.reply)
            continue;
        const QRegularExpressionMatch match = rule.regex.match(text);
        if (!match.hasMatch() || !may_fire(rule, i, now_ms, received))
            continue;
        ++rule.fired;
        rule.last_reply = expand_reply(*rule.reply, match, received);
        return Answer{i, rule.last_reply, rule.rule.delay_ms};
    }
    return std::nullopt;
}

bool AnswerRules::may_fire(Rule &rule, int index, qint64 now_ms, const QByteArray &received)
{
    while (!rule.recent_fires.empty() && now_ms - rule.recent_fires.front() >= LOOP_WINDOW_MS)
        rule.recent_fires.pop_front();
    const bool echo = !rule.last_reply.isEmpty() && received.contains(rule.last_reply);
    rule.echoes_in_a_row = echo ? rule.echoes_in_a_row + 1 : 0;
    if (static_cast<int>(rule.recent_fires.size()) >= LOOP_FIRES
        || rule.echoes_in_a_row >= LOOP_ECHOES) {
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
    rule.echoes_in_a_row = 0;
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
        rule.last_reply.clear();
        rule.echoes_in_a_row = 0;
    }
    newly_stopped_.clear();
}

QString AnswerRules::problem(int rule) const { return at(rule) ? at(rule)->problem : QString(); }

} // namespace tandrel
