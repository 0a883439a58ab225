// The order of what was sent and received: line by line in the order of their times, a send
// between the lines read before and after it, whatever order the two sides report in.

#include "session/transcriptorder.h"

#include <QtTest>

#include <limits>

using tandrel::Direction;
using tandrel::TranscriptEntries;
using tandrel::TranscriptEntry;
using tandrel::TranscriptOrder;

namespace {

// "a\n@90|b\n@100" : a received entry whose first line began at 90 and its next at 100.
TranscriptEntry received(const QString &lines)
{
    // Pieces are cut at '|', each ending in its own "@T". For the example above, "a\n" gives
    // time_ms 90 and two bytes, then "b\n" is entered in line_starts as offset 2, time 100.
    TranscriptEntry entry;
    entry.direction = Direction::Received;
    for (const QString &line : lines.split(QLatin1Char('|'))) {
        // The last '@' is the separator, so a line's own text may hold one.
        const int at = line.lastIndexOf(QLatin1Char('@'));
        // The steps spell a line feed as a backslash and an n, which become one real byte here.
        // This has to happen before the sizes are taken, or the offsets in line_starts would count
        // two bytes for it.
        QByteArray bytes = line.left(at).toUtf8().replace("\\n", "\n");
        const qint64 time = line.mid(at + 1).toLongLong();
        // Empty bytes mark the first piece, whose time is the entry's own. The size is read before
        // the piece is appended, so it is the offset where the new line begins.
        if (entry.bytes.isEmpty())
            entry.time_ms = time;
        else
            entry.line_starts.append({int(entry.bytes.size()), time});
        entry.bytes += bytes;
    }
    // lines_of() dereferences text without a check, so every entry built here needs it set.
    entry.text = tandrel::utf8_text(entry.bytes);
    return entry;
}

TranscriptEntry sent(const QByteArray &bytes, qint64 time)
{
    TranscriptEntry entry;
    entry.direction = Direction::Sent;
    entry.time_ms = time;
    entry.bytes = bytes;
    entry.text = tandrel::utf8_text(bytes);
    return entry;
}

// Each line given out as "<90 a" (received at 90) or ">105 X" (sent), in order.
QStringList lines_of(const TranscriptEntries &entries)
{
    QStringList lines;
    for (const TranscriptEntry &entry : entries) {
        const QVector<std::optional<qint64>> times = tandrel::line_times(entry);
        // Skipping empty parts drops the one after the last line feed. It would also drop a blank
        // line in the middle and pair later texts with the wrong times, so the lines in the steps
        // all carry text.
        const QStringList texts = entry.text->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (int k = 0; k < texts.size(); ++k) {
            // value() gives an empty optional past the end of times, which is shown as "-".
            const std::optional<qint64> time = times.value(k);
            const char mark = entry.direction == Direction::Sent ? '>'
                : entry.direction == Direction::Note             ? '*'
                                                                 : '<';
            lines << QStringLiteral("%1%2 %3")
                         .arg(mark)
                         .arg(time ? QString::number(*time) : QStringLiteral("-"))
                         .arg(texts[k]);
        }
    }
    return lines;
}

} // namespace

// Each row is a small script that plays both reporting sides against one TranscriptOrder and
// gathers what it gives out. The "out" steps check when lines are let go, the final comparison
// checks their order and times.
class TestTranscriptOrder : public QObject {
    Q_OBJECT

private slots:
    // Steps: "submit ID@T" a send asked for at T; "done ID@T TEXT" it went out at T ("done
    // ID" nothing went out); "recv LINES" a received entry (see received()); "held T" the receive
    // side still holds bytes read at T ("held -": none); "out N" N lines given out so far;
    // "wait" 100 ms of events; "end" the connection ends; "note T TEXT" a note of something met
    // at T before the reads of its millisecond, "end-note T TEXT" after them. "recv#2" and
    // "note#2" are of a server's client 2.
    void lines_go_out_in_time_order_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("received without a send goes at once")
            << QStringList{"recv a\\n@90|b\\n@100", "out 2"} << QStringList{"<90 a", "<100 b"};
        // a began at 90, before the send was asked for at 100, and goes at once. b at 110 is kept
        // until the send reports 105.
        QTest::newRow("a line read after a send was asked for waits for it")
            << QStringList{"submit 1@100", "recv a\\n@90|b\\n@110", "out 1", "done 1@105 X",
                           "out 3"}
            << QStringList{"<90 a", ">105 X", "<110 b"};
        // held stays at 95 to the end of this row, yet all three lines are out right after the
        // received entry: its line at 102 shows that reading has got past the send at 101.
        QTest::newRow("a finished send waits for the lines read before it")
            << QStringList{"submit 1@100",          "held 95", "done 1@101 X", "out 0",
                           "recv a\\n@95|b\\n@102", "out 3"}
            << QStringList{"<95 a", ">101 X", "<102 b"};
        QTest::newRow("an entry is cut between the lines before and after a send")
            << QStringList{"submit 1@100", "recv a\\n@90|b\\n@100|c\\n@110", "done 1@105 X"}
            << QStringList{"<90 a", "<100 b", ">105 X", "<110 c"};
        QTest::newRow("a line that began before a send stays whole before it")
            << QStringList{"submit 1@100", "recv abc\\n@99", "done 1@100 X"}
            << QStringList{"<99 abc", ">100 X"};
        // "held -" only changes a variable and calls nothing on the order, so it takes the wait
        // for the order to notice and let X go.
        QTest::newRow("the receive side catches up later")
            << QStringList{"held 95", "submit 1@100", "done 1@101 X", "out 0",
                           "held -",  "wait",         "out 1"}
            << QStringList{">101 X"};
        // The wait of 100 ms outlasts the 50 ms hold limit, so X goes although 95 is still held.
        // The line at 96 then comes after it: past the limit, time order is given up.
        QTest::newRow("a receive side held up gives way at the hold limit")
            << QStringList{"held 95", "submit 1@100", "done 1@101 X",
                           "wait",    "out 1",        "recv late\\n@96"}
            << QStringList{">101 X", "<96 late"};
        QTest::newRow("a send that sent nothing lets the lines go")
            << QStringList{"submit 1@100", "recv a\\n@110", "out 0", "done 1", "out 1"}
            << QStringList{"<110 a"};
        // After the first send, b at 103 still waits, because send 2 was asked for at 101 and
        // might have gone out before it. Its report of 110 puts b ahead of Y.
        QTest::newRow("sends in a row, lines between them")
            << QStringList{"submit 1@100", "submit 2@101", "recv a\\n@90|b\\n@103|c\\n@120",
                           "done 1@102 X", "out 2",        "done 2@110 Y"}
            << QStringList{"<90 a", ">102 X", "<103 b", ">110 Y", "<120 c"};
        QTest::newRow("a note stands among the lines by its time")
            << QStringList{"held 95",      "note 100 N", "out 0",
                           "recv a\\n@95", "held -",     "recv b\\n@101"}
            << QStringList{"<95 a", "*100 N", "<101 b"};
        // With 100 held, the end at 100 must wait, while the beginning in the next row, also at
        // 100, goes straight out.
        QTest::newRow("an end goes after the lines of its millisecond")
            << QStringList{"held 100", "end-note 100 closed", "out 0", "recv a\\n@100", "held -",
                           "wait"}
            << QStringList{"<100 a", "*100 closed"};
        QTest::newRow("a beginning goes before them")
            << QStringList{"held 100", "note 100 client", "out 1", "recv a\\n@100"}
            << QStringList{"*100 client", "<100 a"};
        QTest::newRow("a note waits for a send asked for before it, reported after it")
            << QStringList{"submit 1@100", "recv a\\n@99|b\\n@101", "note 105 N", "out 1",
                           "done 1@102 X"}
            << QStringList{"<99 a", "<101 b", ">102 X", "*105 N"};
        // With equal times the send goes before the received line, and the closing note after
        // both, although the send is reported last.
        QTest::newRow("a send, its answer and the close in one millisecond, the send told last")
            << QStringList{"submit 1@100",  "held 100", "end-note 100 closed",
                           "recv a\\n@100", "held -",   "done 1@100 X",
                           "wait"}
            << QStringList{">100 X", "<100 a", "*100 closed"};
        // Client 1's end must not slip behind client 2's line of the same millisecond, nor client
        // 2's line ahead of its own coming, which is told later.
        QTest::newRow("a client's end and the next one's coming in one millisecond")
            << QStringList{"held 100",
                           "recv#1 a\\n@100",
                           "end-note#1 100 gone 1",
                           "recv#2 b\\n@100",
                           "note#2 100 came 2",
                           "held -",
                           "wait"}
            << QStringList{"<100 a", "*100 gone 1", "*100 came 2", "<100 b"};
        QTest::newRow("the next client's line read before its coming is told")
            << QStringList{"held 100", "end-note#1 100 gone 1", "recv#2 b\\n@100",
                           "out 0",    "note#2 100 came 2",     "held -",
                           "wait"}
            << QStringList{"*100 gone 1", "*100 came 2", "<100 b"};
        // Send 2 never finishes and 95 is still held, so only the end can let X go.
        QTest::newRow("the end lets everything out in order")
            << QStringList{"submit 1@100", "submit 2@102", "held 95", "done 1@101 X",
                           "recv a\\n@96", "out 1",        "end"}
            << QStringList{"<96 a", ">101 X"};
    }
    void lines_go_out_in_time_order()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, lines);
        // The maximum stands for nothing held, as it is less than no time asked about.
        qint64 held = std::numeric_limits<qint64>::max();
        TranscriptEntries out;
        // held is captured by reference, so a "held" step changes the answer to the order's next
        // question. The hold limit of 50 ms must stay well under the 100 ms of a "wait" step.
        TranscriptOrder order([&held](qint64 time_ms) { return held < time_ms; },
                              [&out](const TranscriptEntries &entries) { out += entries; },
                              std::chrono::milliseconds(50));
        for (const QString &step : steps) {
            // "done 1@105 X" gives word "done", id 1 and at 105. Without a '#' the client is 0.
            // Steps of other shapes leave id and at meaningless, and their branches parse rest
            // themselves.
            const QString marked = step.section(QLatin1Char(' '), 0, 0);
            const QString word = marked.section(QLatin1Char('#'), 0, 0);
            const tessary::ClientId client = marked.section(QLatin1Char('#'), 1).toULongLong();
            const QString rest = step.section(QLatin1Char(' '), 1);
            const quint64 id = rest.section(QLatin1Char('@'), 0, 0).toULongLong();
            const qint64 at =
                rest.section(QLatin1Char('@'), 1).section(QLatin1Char(' '), 0, 0).toLongLong();
            if (word == "submit") {
                order.send_submitted(id, at);
            } else if (word == "done") {
                const QString text = rest.section(QLatin1Char(' '), 1);
                // A "done" without text passes nullopt, for a send that sent nothing.
                order.send_finished(id,
                                    text.isEmpty() ? std::nullopt
                                                   : std::optional<TranscriptEntry>(
                                                       sent(text.toUtf8() + '\n', at)));
            } else if (word == "recv") {
                TranscriptEntry entry = received(rest);
                entry.client = client;
                order.received({entry});
            } else if (word == "held") {
                held = rest == "-" ? std::numeric_limits<qint64>::max() : rest.toLongLong();
            } else if (word == "out") {
                // Only the number of lines is checked here, their content at the end.
                QVERIFY2(lines_of(out).size() == rest.toInt(), qPrintable(step));
            } else if (word == "wait") {
                // qWait() runs the event loop, which a plain sleep would not, so timers can fire
                // meanwhile.
                QTest::qWait(100);
            } else if (word == "note" || word == "end-note") {
                TranscriptEntry note =
                    tandrel::note_entry(rest.section(QLatin1Char(' '), 0, 0).toLongLong(),
                                        rest.section(QLatin1Char(' '), 1));
                note.client = client;
                note.bytes += '\n'; // a line of its own, as lines_of takes them
                // text is made again because lines_of() reads it and not bytes.
                note.text = QString::fromUtf8(note.bytes);
                order.note(note,
                           word == "note" ? TranscriptOrder::NoteTime::BeforeItsMillisecond
                                          : TranscriptOrder::NoteTime::AfterItsMillisecond);
            } else if (word == "end") {
                order.release_all();
            } else {
                QFAIL(qPrintable(step));
            }
        }
        QCOMPARE(lines_of(out), lines);
        // After the end nothing may be left waiting, not even for a send that was never reported
        // finished.
        if (steps.contains("end"))
            QVERIFY(!order.sends_under_way() && !order.holding());
    }
};

// The "wait" steps need an event loop, so this main creates a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestTranscriptOrder)
#include "tst_transcriptorder.moc"
