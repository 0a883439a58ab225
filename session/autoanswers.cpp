/*
 * Tries the rules on each received transcript entry and sends the reply after its delay. Each
 * timer carries the connection number current when it was started, and a reply whose number has
 * since changed is dropped.
 */
#include "session/autoanswers.h"

#include <QTimer>

namespace tandrel {

AutoAnswers::AutoAnswers(Session &session, QObject *parent) : QObject(parent), session_(session)
{
    clock_.start();
    connect(&session_, &Session::transcript_appended, this, &AutoAnswers::answer);
    connect(&session_, &Session::state_changed, this, [this](Session::State state) {
        if (state == Session::State::Connected)
            return;
        // Every state but Connected raises the number, so a reply timed before a disconnect cannot
        // go out on the next connection.
        ++connection_;
        if (state == Session::State::Connecting)
            rules_.reset_counts();
    });
}

void AutoAnswers::set_rules(const QVector<AnswerRule> &rules) { rules_.set_rules(rules); }

void AutoAnswers::answer(const TranscriptEntries &entries)
{
    for (const TranscriptEntry &entry : entries) {
        if (entry.direction != Direction::Received)
            continue;
        const std::optional<AnswerRules::Answer> answer =
            rules_.answer(entry.bytes, clock_.elapsed());
        // Emptied before the answer is looked at: one rule may be stopped and a later one still
        // answer.
        while (const std::optional<int> stopped = rules_.take_newly_stopped())
            emit rule_stopped(*stopped);
        if (!answer)
            continue;
        emit answered(answer->rule);
        const quint64 meant_for = connection_;
        QTimer::singleShot(answer->delay_ms, this, [this, meant_for, reply = answer->reply] {
            if (meant_for == connection_)
                session_.send_bytes(reply, SendOrigin::Answer);
        });
    }
}

} // namespace tandrel
