// Matching received bursts against the automatic answers: order, captures, rules switched
// off or broken, and the bound that stops a rule answering its own reply in a loop.

#include "session/answerrules.h"

#include <QtTest>

using tandrel::AnswerRule;
using tandrel::AnswerRules;

// Lets a test table carry a column of this type. It stands at global scope because the macro
// specialises a Qt template.
Q_DECLARE_METATYPE(QVector<tandrel::AnswerRule>)

namespace {

// The rule is taken by value, so the caller's rule stays as it was. Rules written as three values
// keep the default for enabled, which is on.
AnswerRule off(AnswerRule rule)
{
    rule.enabled = false;
    return rule;
}

} // namespace

// Time is passed to answer() as a number of milliseconds, so windows of seconds are tested without
// waiting. Two bounds are covered: at most 20 answers of a rule within 2 s, and LOOP_ECHOES echoes
// in a row. Each test builds its own AnswerRules, because counts, stops and the last replies live
// in that object.
class TestAnswerRules : public QObject {
    Q_OBJECT

private slots:
    // rule is the rule that answers, -1 for none.
    void answers_data()
    {
        QTest::addColumn<QVector<AnswerRule>>("rules");
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<int>("rule");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("delay");
        // Pattern, reply and delay in ms. The doubled backslashes leave \1, \r and \n as escapes
        // in the reply text, which are resolved on answering: "PING 42" captures 42 and yields
        // "PONG 42" with a real line end.
        const QVector<AnswerRule> ping = {{"^PING (\\d+)", "PONG \\1\\r\\n", 0}};
        QTest::newRow("capture in the reply")
            << ping << QByteArray("PING 42\r\n") << 0 << QByteArray("PONG 42\r\n") << 0;
        QTest::newRow("no rule matches")
            << ping << QByteArray("HELLO\r\n") << -1 << QByteArray() << 0;
        QTest::newRow("anchored pattern does not match later")
            << ping << QByteArray("x PING 1") << -1 << QByteArray() << 0;
        QTest::newRow("unanchored pattern matches anywhere")
            << QVector<AnswerRule>{{"PING", "PONG", 0}} << QByteArray("x PING y") << 0
            << QByteArray("PONG") << 0;
        QTest::newRow("no rules") << QVector<AnswerRule>() << QByteArray("PING") << -1
                                  << QByteArray() << 0;
        // Both patterns match "PING", so the order of the list alone decides.
        QTest::newRow("first match wins")
            << QVector<AnswerRule>{{"PING", "first", 0}, {"PI", "second", 0}} << QByteArray("PING")
            << 0 << QByteArray("first") << 0;
        QTest::newRow("later rule when the first does not match")
            << QVector<AnswerRule>{{"^STATUS", "OK", 0}, {"PING", "PONG", 7}} << QByteArray("PING")
            << 1 << QByteArray("PONG") << 7;
        // The index counts rules that are switched off too, so the answer comes from rule 1 and
        // not 0.
        QTest::newRow("rule switched off is passed over")
            << QVector<AnswerRule>{off({"PING", "first", 0}), {"PING", "second", 3}}
            << QByteArray("PING") << 1 << QByteArray("second") << 3;
        QTest::newRow("only rule switched off") << QVector<AnswerRule>{off({"PING", "x", 0})}
                                                << QByteArray("PING") << -1 << QByteArray() << 0;
        // "(" does not compile as a pattern. The rule is passed over but still holds index 0, so
        // callers can keep matching indexes to their own list.
        QTest::newRow("broken pattern keeps its place")
            << QVector<AnswerRule>{{"(", "x", 0}, {"PING", "PONG", 0}} << QByteArray("PING") << 1
            << QByteArray("PONG") << 0;
        // \q is no known escape. The whole rule is passed over, rather than sending part of a
        // reply, and the burst goes on to rule 1.
        QTest::newRow("broken reply never answers")
            << QVector<AnswerRule>{{"PING", "\\q", 0}, {"PING", "PONG", 0}} << QByteArray("PING")
            << 1 << QByteArray("PONG") << 0;
        QTest::newRow("delay out of range never answers")
            << QVector<AnswerRule>{{"PING", "x", -5}, {"PING", "PONG", 0}} << QByteArray("PING")
            << 1 << QByteArray("PONG") << 0;
        // 86400000 ms is 24 hours. answer() just reports the delay; nothing here waits for it.
        QTest::newRow("delay given back")
            << QVector<AnswerRule>{{"PING", "PONG", 86400000}} << QByteArray("PING") << 0
            << QByteArray("PONG") << 86400000;
        QTest::newRow("groups swapped") << QVector<AnswerRule>{{"SET (\\w+)=(\\w+)", "\\2<-\\1", 0}}
                                        << QByteArray("SET a=b") << 0 << QByteArray("b<-a") << 0;
        // For "B" the first group took no part in the match and becomes empty text, giving "[]",
        // while the second gives "[B]".
        QTest::newRow("unmatched group gives nothing")
            << QVector<AnswerRule>{{"(A)|(B)", "[\\1][\\2]", 0}} << QByteArray("B") << 0
            << QByteArray("[][B]") << 0;
        // The byte literals are split after \x02 and \x06 because a hex escape takes in all the
        // hex digits that follow, so "\x0217" would be read as one number.
        QTest::newRow("control characters in the pattern")
            << QVector<AnswerRule>{{"^\\x02(\\d+)\\r\\n$", "\\x06\\1", 0}}
            << QByteArray("\x02"
                          "17\r\n")
            << 0
            << QByteArray("\x06"
                          "17")
            << 0;
        // A byte that is not UTF-8 is matched as the four characters \xFF. The pattern needs an
        // escaped backslash to mean that, and the C++ literal doubles it once more.
        QTest::newRow("bytes that are not UTF-8 as \\xNN")
            << QVector<AnswerRule>{{"^PONG \\\\xFF", "seen", 0}} << QByteArray("PONG \xFF") << 0
            << QByteArray("seen") << 0;
        // Group 1 captures the spelling of 0xFF and group 2 that of 0x80 followed by z. The reply
        // has to turn both back into single bytes, or the device would receive the spelled-out
        // text.
        QTest::newRow("a captured byte that is not UTF-8 goes back as it came")
            << QVector<AnswerRule>{{"^ID (\\\\x..)(.*)", "ACK \\1\\2", 0}}
            << QByteArray("ID \xFF\x80z") << 0 << QByteArray("ACK \xFF\x80z") << 0;
        // In a pattern \xFF means the character U+00FF, while the received byte appears as
        // backslash, x, F, F. The two do not meet, so no rule answers.
        QTest::newRow("the pattern \\xFF is the character U+00FF")
            << QVector<AnswerRule>{{"\\xFF", "x", 0}} << QByteArray("\xFF") << -1 << QByteArray()
            << 0;
        QTest::newRow("NUL inside the received bytes")
            << QVector<AnswerRule>{{"a\\x00b", "ok", 0}} << QByteArray("a\0b", 3) << 0
            << QByteArray("ok") << 0;
    }

    void answers()
    {
        QFETCH(QVector<AnswerRule>, rules);
        QFETCH(QByteArray, received);
        QFETCH(int, rule);
        QFETCH(QByteArray, reply);
        QFETCH(int, delay);
        AnswerRules answers;
        answers.set_rules(rules);
        const auto answer = answers.answer(received, 0);
        // Rows with rule -1 expect no answer; their reply and delay columns are not looked at.
        QCOMPARE(answer.has_value(), rule >= 0);
        if (!answer)
            return;
        QCOMPARE(answer->rule, rule);
        QCOMPARE(answer->reply, reply);
        QCOMPARE(answer->delay_ms, delay);
        QCOMPARE(answers.fired(rule), 1);
    }

    void problems()
    {
        AnswerRules answers;
        // In order: a bad pattern, a reply naming a missing group, a good rule, and a bad pattern
        // that is switched off. The last must still report its problem, so that it can be seen
        // before the rule is switched on.
        answers.set_rules({{"(", "x", 0}, {"a", "\\2", 0}, {"a", "x", 0}, off({"(", "x", 0})});
        QVERIFY(answers.problem(0).startsWith("invalid pattern: "));
        QCOMPARE(answers.problem(1),
                 QString("reply, character 1: \\2 names no group: the "
                         "pattern has none"));
        QCOMPARE(answers.problem(2), QString());
        QVERIFY(!answers.problem(3).isEmpty());
        // Index 4 is one past the last rule. Indexes outside the list give an empty or zero
        // result, so callers need not check the range first.
        QCOMPARE(answers.problem(4), QString());
        QCOMPARE(answers.problem(-1), QString());
        QCOMPARE(answers.fired(-1), 0);
        QCOMPARE(answers.fired(99), 0);
        QVERIFY(!answers.stopped(99));
    }

    // fires: when a matching burst arrives (ms); answered: how many of them are answered.
    void loop_bound_data()
    {
        QTest::addColumn<QVector<qint64>>("fires");
        QTest::addColumn<int>("answered");
        QTest::addColumn<bool>("stopped");
        QVector<qint64> at_once(21, 1000);
        QTest::newRow("21 at once") << at_once << 20 << true;
        QTest::newRow("20 at once") << QVector<qint64>(20, 1000) << 20 << false;
        QVector<qint64> within, spread, steady, bursts;
        // The last fire comes at 20 * 99 = 1980 ms, still within 2 s of the first, so it is
        // refused.
        for (int i = 0; i < 21; ++i)
            within << i * 99;
        QTest::newRow("21 within 2 s") << within << 20 << true;
        // The last fire comes at 20 * 100 = 2000 ms, when the first has just left the window, so
        // it is answered.
        for (int i = 0; i < 21; ++i)
            spread << i * 100;
        QTest::newRow("21 over exactly 2 s") << spread << 21 << false;
        for (int i = 0; i < 200; ++i)
            steady << i * 100;
        QTest::newRow("every 100 ms for 20 s") << steady << 200 << false;
        // The window slides and does not restart: at 2000 ms the fire from 0 has left it, and
        // those from 1 to 19 ms and the new one make 20 again.
        for (int burst = 0; burst < 5; ++burst) {
            for (int i = 0; i < 20; ++i)
                bursts << burst * 2000 + i;
        }
        QTest::newRow("20 every 2 s") << bursts << 100 << false;
        QVector<qint64> later = QVector<qint64>(20, 0) << 1999;
        QTest::newRow("21st just inside the window") << later << 20 << true;
        QVector<qint64> past = QVector<qint64>(20, 0) << 2000;
        QTest::newRow("21st just past the window") << past << 21 << false;
    }

    void loop_bound()
    {
        QFETCH(QVector<qint64>, fires);
        QFETCH(int, answered);
        QFETCH(bool, stopped);
        AnswerRules answers;
        // "PING" does not contain the reply "PONG", so nothing here counts as an echo and the rate
        // bound is tested alone.
        answers.set_rules({{"PING", "PONG", 0}});
        int count = 0;
        for (const qint64 now : fires)
            count += answers.answer("PING", now).has_value();
        QCOMPARE(count, answered);
        QCOMPARE(answers.fired(0), answered);
        QCOMPARE(answers.stopped(0), stopped);
        // A stop is handed out once, for a single notice to the user; the second call finds
        // nothing.
        QCOMPARE(answers.take_newly_stopped(), stopped ? std::optional<int>(0) : std::nullopt);
        QCOMPARE(answers.take_newly_stopped(), std::optional<int>());
        // A stopped rule stays stopped, however long after.
        if (stopped)
            QVERIFY(!answers.answer("PING", fires.back() + 60000).has_value());
    }

    // A slow loop: what the rule sent comes back in what it matches (an echoing device), each
    // round far apart; stopped at the tenth in a row. Something else between two echoes starts
    // the count again.
    void loop_of_echoes()
    {
        AnswerRules answers;
        answers.set_rules({{"x", "x", 0}});
        QVERIFY(answers.answer("x", 0)); // the first is no echo: nothing was sent yet
        // Rounds a second apart stay far below the rate bound, so the echo count alone can stop
        // the rule.
        for (int i = 1; i < AnswerRules::LOOP_ECHOES; ++i)
            QVERIFY(answers.answer("x", i * 1000));
        // A long pause does not clear the count: this is one more echo in the same run, and it is
        // refused.
        QVERIFY(!answers.answer("x", 99000));
        QVERIFY(answers.stopped(0));
        QCOMPARE(answers.take_newly_stopped(), std::optional<int>(0));

        answers.set_rules({{"x|ping", "x", 0}});
        for (int round = 0; round < 3 * AnswerRules::LOOP_ECHOES; ++round) {
            // Rounds 4, 9, 14 and so on bring "ping", which does not contain the "x" sent before.
            // No run gets past four echoes, so the rule goes on answering.
            const QByteArray received = round % 5 == 4 ? "ping" : "x";
            QVERIFY2(answers.answer(received, round * 1000), qPrintable(QString::number(round)));
        }
        QVERIFY(!answers.stopped(0));
    }

    // Rules that answer each other's reply through a device that sends it back: the loop is
    // bounded across the rules as one (a round every 500 ms, under the rate bound). A device
    // that sends something else each time is answered for as long as it goes on.
    void loops_between_rules_data()
    {
        QTest::addColumn<QVector<AnswerRule>>("rules");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("device_adds"); // before what it sends back
        QTest::addColumn<bool>("echoes");            // the device sends the reply back
        QTest::addColumn<bool>("bounded");
        // The anchors let each rule match one text, and neither is sent its own reply: x brings y,
        // and y brings x. A count kept per rule and its own reply would miss this loop.
        const QVector<AnswerRule> pair = {{"^x$", "y", 0}, {"^y$", "x", 0}};
        QTest::newRow("x -> y, y -> x, echoed")
            << pair << QByteArray("x") << QByteArray() << true << true;
        // What comes back is "echo: y" and not "y" alone, so an echo has to be found inside the
        // received bytes and not by equality.
        QTest::newRow("x -> y, y -> x, echoed with a prefix")
            << QVector<AnswerRule>{{"x$", "y", 0}, {"y$", "x", 0}} << QByteArray("x")
            << QByteArray("echo: ") << true << true;
        QTest::newRow("three rules in a ring")
            << QVector<AnswerRule>{{"^a$", "b", 0}, {"^b$", "c", 0}, {"^c$", "a", 0}}
            << QByteArray("a") << QByteArray() << true << true;
        QTest::newRow("a rule and its own echo")
            << QVector<AnswerRule>{{"ping", "ping", 0}} << QByteArray("ping") << QByteArray()
            << true << true;
        QTest::newRow("two rules, a device that asks in turn")
            << QVector<AnswerRule>{{"^PING", "PONG", 0}, {"^STATUS", "OK", 0}} << QByteArray("PING")
            << QByteArray() << false << false;
    }

    void loops_between_rules()
    {
        QFETCH(QVector<AnswerRule>, rules);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, device_adds);
        QFETCH(bool, echoes);
        QFETCH(bool, bounded);
        AnswerRules answers;
        answers.set_rules(rules);
        // Far more rounds than the echo bound allows, so a loop that is not stopped shows as a
        // wrong count.
        constexpr int ROUNDS = 100;
        QByteArray received = first;
        int answered = 0;
        for (int round = 0; round < ROUNDS; ++round) {
            const auto answer = answers.answer(received, round * 500);
            if (!answer)
                break;
            ++answered;
            // Not echoing: the device asks the other question, whatever the reply was.
            received = device_adds
                + (echoes                   ? answer->reply
                       : received == "PING" ? QByteArray("STATUS")
                                            : QByteArray("PING"));
        }
        if (!bounded) {
            QCOMPARE(answered, ROUNDS);
            QCOMPARE(answers.take_newly_stopped(), std::optional<int>());
            return;
        }
        // The first reply is no echo; then LOOP_ECHOES - 1 echoes are answered.
        QCOMPARE(answered, AnswerRules::LOOP_ECHOES);
        // Which rule of the ring is stopped is left open. The test asks that one is, and that just
        // one is reported.
        const std::optional<int> stopped = answers.take_newly_stopped();
        QVERIFY(stopped.has_value());
        QVERIFY(answers.stopped(*stopped));
        QCOMPARE(answers.take_newly_stopped(), std::optional<int>());
    }

    // Each rule counts its own fires; a stopped rule hands the burst to the next that matches.
    void loop_bound_per_rule()
    {
        AnswerRules answers;
        // The third rule matches both bursts and comes last, so it answers once the rule before it
        // has stopped.
        answers.set_rules({{"^A", "a", 0}, {"^B", "b", 0}, {"A|B", "either", 0}});
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(answers.answer("A", i)->rule, 0);
            QCOMPARE(answers.answer("B", i)->rule, 1);
        }
        // The 21st "A" within 20 ms stops rule 0, and the same call goes on to rule 2 rather than
        // leaving the burst unanswered.
        const auto handed_on = answers.answer("A", 20);
        QVERIFY(handed_on.has_value());
        QCOMPARE(handed_on->rule, 2);
        QVERIFY(answers.stopped(0));
        QVERIFY(!answers.stopped(1));
        QCOMPARE(answers.answer("B", 21)->rule, 2);
        QVERIFY(answers.stopped(1));
        // Stops not yet taken are kept and handed out one per call, here rule 0 before rule 1.
        QCOMPARE(answers.take_newly_stopped(), std::optional<int>(0));
        QCOMPARE(answers.take_newly_stopped(), std::optional<int>(1));
        QCOMPARE(answers.take_newly_stopped(), std::optional<int>());
        // The refused burst is not counted for rule 0; it counts for rule 2, which answered it and
        // the later "B".
        QCOMPARE(answers.fired(0), 20);
        QCOMPARE(answers.fired(2), 2);
    }

    void reset_counts()
    {
        AnswerRules answers;
        answers.set_rules({{"PING", "PONG", 0}});
        // Twenty are answered and the 21st stops the rule. The stop is left untaken on purpose, to
        // show below that reset_counts() drops it.
        for (int i = 0; i < 21; ++i)
            answers.answer("PING", 0);
        QVERIFY(answers.stopped(0));
        answers.reset_counts();
        QVERIFY(!answers.stopped(0));
        QCOMPARE(answers.fired(0), 0);
        QCOMPARE(answers.take_newly_stopped(), std::optional<int>());
        // A fresh window: twenty more at once are answered.
        for (int i = 0; i < 20; ++i)
            QVERIFY(answers.answer("PING", 0).has_value());
        QVERIFY(!answers.answer("PING", 0).has_value());
    }

    void set_rules_starts_afresh()
    {
        AnswerRules answers;
        answers.set_rules({{"PING", "PONG", 0}});
        for (int i = 0; i < 21; ++i)
            answers.answer("PING", 0);
        // The new rule takes over index 0. Anything kept from the old one, such as its stop or its
        // untaken notice, would be laid to the wrong rule.
        answers.set_rules({{"PING", "PONG 2", 0}});
        QVERIFY(!answers.stopped(0));
        QCOMPARE(answers.fired(0), 0);
        QCOMPARE(answers.take_newly_stopped(), std::optional<int>());
        QCOMPARE(answers.answer("PING", 0)->reply, QByteArray("PONG 2"));
    }
};

QTEST_APPLESS_MAIN(TestAnswerRules)
#include "tst_answerrules.moc"
