// The texts kept for recall on the send line: the bound, what is kept, and walking through
// them as a shell does.

#include "session/sendhistory.h"

#include <QtTest>

using tandrel::SendHistory;

namespace {

// Runs a script of steps on a history and the line it fills, returning what the line shows
// after each step. Steps: "+text" records text (as a Send would, leaving the line as it is),
// "=text" types text over the line, "^" is Up, "v" is Down.
QStringList run_script(SendHistory &history, const QStringList &steps)
{
    QString line;
    QStringList seen;
    for (const QString &step : steps) {
        // A step needs at least its kind character; "=" alone is valid and clears the line.
        const QChar kind = step.at(0);
        const QString arg = step.mid(1);
        if (kind == '+') {
            history.add(arg);
            line = arg;
        } else if (kind == '=') {
            // The walk must end before the line changes, so that the next Up starts from the
            // newest entry with this text as its draft.
            history.end_walk();
            line = arg;
        } else {
            // Up passes the current line, which becomes the draft and is compared with the newest
            // entry; Down needs no line because the history holds the draft. No result means the
            // line stays as it is.
            const auto next = kind == '^' ? history.older(line) : history.newer();
            if (next)
                line = *next;
        }
        seen << line;
    }
    return seen;
}

} // namespace

// The first two tests check which texts add() keeps, by looking at entries(). The walks play
// scripts through run_script(), which stands in for the send line, and compare the line after
// every step, so a row needs as many shown texts as steps.
class TestSendHistory : public QObject {
    Q_OBJECT

private slots:
    void keeps_what_was_sent_data()
    {
        QTest::addColumn<int>("capacity");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("in order") << 5 << QStringList{"a", "b", "c"} << QStringList{"a", "b", "c"};
        // Only a neighbouring repeat is dropped: the last "a" follows "b" and is kept.
        QTest::newRow("repeat of the newest dropped")
            << 5 << QStringList{"a", "a", "b", "b", "a"} << QStringList{"a", "b", "a"};
        QTest::newRow("empty text not kept")
            << 5 << QStringList{"a", "", "b"} << QStringList{"a", "b"};
        QTest::newRow("blank text kept") << 5 << QStringList{" "} << QStringList{" "};
        QTest::newRow("oldest goes above the bound")
            << 3 << QStringList{"1", "2", "3", "4", "5"} << QStringList{"3", "4", "5"};
        QTest::newRow("capacity below one keeps one")
            << 0 << QStringList{"1", "2"} << QStringList{"2"};
    }

    void keeps_what_was_sent()
    {
        QFETCH(int, capacity);
        QFETCH(QStringList, sent);
        QFETCH(QStringList, kept);
        SendHistory history(capacity);
        for (const QString &text : sent)
            history.add(text);
        QCOMPARE(history.entries(), kept);
    }

    void default_bound_is_a_hundred()
    {
        SendHistory history;
        for (int i = 0; i < 150; ++i)
            history.add(QString::number(i));
        // Of 0 to 149 the last hundred stay, so the oldest is 50. The literals below must change
        // along with SEND_HISTORY_SIZE.
        QCOMPARE(history.entries().size(), tandrel::SEND_HISTORY_SIZE);
        QCOMPARE(history.entries().first(), QStringLiteral("50"));
        QCOMPARE(history.entries().last(), QStringLiteral("149"));
    }

    void walks_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("empty history: Up and Down leave the line")
            << QStringList{"=draft", "^", "v"} << QStringList{"draft", "draft", "draft"};
        QTest::newRow("Up to the oldest and stays there")
            << QStringList{"+a", "+b", "=x", "^", "^", "^"}
            << QStringList{"a", "b", "x", "b", "a", "a"};
        // The first Down goes from "a" to "b", the second to the draft, and the third has nowhere
        // to go.
        QTest::newRow("Down past the newest restores the draft")
            << QStringList{"+a", "+b", "=half typed", "^", "^", "v", "v", "v"}
            << QStringList{"a", "b", "half typed", "b", "a", "b", "half typed", "half typed"};
        // The line already shows "b", so an Up to "b" would seem to do nothing; it goes to "a"
        // instead.
        QTest::newRow("line still showing the newest: first Up goes past it")
            << QStringList{"+a", "+b", "^", "v"} << QStringList{"a", "b", "a", "b"};
        QTest::newRow("only entry equals the line: Up leaves it")
            << QStringList{"+a", "^"} << QStringList{"a", "a"};
        // Typing "b2" over the recalled "b" ends that walk: Up starts again at "c", and Down
        // brings back "b2", not the earlier empty draft.
        QTest::newRow("typing over a recalled entry makes the next draft")
            << QStringList{"+a", "+b", "+c", "=", "^", "^", "=b2", "^", "v"}
            << QStringList{"a", "b", "c", "", "c", "b", "b2", "c", "b2"};
        // The second "a" follows "b", so the history is a, b, a. The line shows the newest "a", so
        // Up gives "b" and then the first "a".
        QTest::newRow("a send ends the walk")
            << QStringList{"+a", "+b", "=", "^", "^", "+a", "^", "^"}
            << QStringList{"a", "b", "", "b", "a", "a", "b", "a"};
    }

    void walks()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, shown);
        SendHistory history;
        QCOMPARE(run_script(history, steps), shown);
    }
};

QTEST_APPLESS_MAIN(TestSendHistory)
#include "tst_sendhistory.moc"
