#pragma once

#include "session/answerrules.h"
#include "session/session.h"

#include <QElapsedTimer>
#include <QObject>
#include <QVector>

namespace tandrel {

// Automatic answers through a session's public face: each received entry is matched against
// the enabled rules in order; the first that matches sends its reply after its delay, for the
// connection and the client (a server's) the entry came from. A reply whose connection or
// client has gone by then is dropped by the session with its verdict. A rule caught in a loop
// (its replies keep coming back) is stopped.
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
};

} // namespace tandrel
