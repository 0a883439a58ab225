#pragma once

#include "session/answerrules.h"
#include "session/session.h"

#include <QElapsedTimer>
#include <QObject>
#include <QVector>

namespace tandrel {

// Automatic answers through a session's public face: each received entry is matched against
// the enabled rules in order; the first that matches sends its reply after its delay. A reply
// still waiting when its connection ends is not sent. A rule caught in a loop (its replies
// keep coming back) is stopped.
class AutoAnswers final : public QObject {
    Q_OBJECT

public:
    explicit AutoAnswers(Session &session, QObject *parent = nullptr);

    void set_rules(const QVector<AnswerRule> &rules);
    const AnswerRules &rules() const { return rules_; }

signals:
    // A rule answered (its reply is on its way), or was stopped by the loop bound.
    void answered(int rule);
    void rule_stopped(int rule);

private:
    void answer(const TranscriptEntries &entries);

    Session &session_;
    AnswerRules rules_;
    QElapsedTimer clock_;
    // Counts the connections' ends and starts; a delayed reply meant for an earlier one is
    // not sent.
    quint64 connection_ = 0;
};

} // namespace tandrel
