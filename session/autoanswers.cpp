#include "session/autoanswers.h"

#include <QTimer>

namespace tandrel {

AutoAnswers::AutoAnswers(Session &session, QObject *parent) : QObject(parent), session_(session)
{
    clock_.start();
    connect(&session_, &Session::transcript_appended, this, &AutoAnswers::answer);
    connect(&session_, &Session::state_changed, this, [this](Session::State state) {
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
        while (const std::optional<int> stopped = rules_.take_newly_stopped())
            emit rule_stopped(*stopped);
        if (!answer)
            continue;
        emit answered(answer->rule);
        // The reply belongs to whoever sent what it answers: if that one has gone when it is
        // due, the session drops it with a word, never sends it to the next.
        const SendTarget to = session_.target_of(entry);
        if (answer->delay_ms == 0) {
            session_.send_bytes(answer->reply, SendOrigin::Answer, QString(), to);
            continue;
        }
        QTimer::singleShot(answer->delay_ms, this, [this, to, reply = answer->reply] {
            session_.send_bytes(reply, SendOrigin::Answer, QString(), to);
        });
    }
}

} // namespace tandrel
