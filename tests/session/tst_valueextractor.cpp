// The numbers found in received lines: which text is a number and which series it names, how
// the lines of a stream and of datagrams are put together across entries, the operator's
// pattern and the patterns refused, and the CSV rows made of them.

#include "session/messages.h"
#include "session/valueextractor.h"

#include <QtTest>

#include <cmath>

using tandrel::Direction;
using tandrel::LineValue;
using tandrel::TranscriptEntries;
using tandrel::TranscriptEntry;
using tandrel::ValueExtractor;
using tandrel::ValueLines;

namespace {

constexpr qint64 T0 = 1781600000000; // some moment in 2026

TranscriptEntry received(const QByteArray &bytes, qint64 time_ms = T0,
                         QVector<tessary::LineStart> line_starts = {})
{
    TranscriptEntry entry;
    entry.time_ms = time_ms;
    entry.direction = Direction::Received;
    entry.bytes = bytes;
    entry.line_starts = std::move(line_starts);
    return entry;
}

TranscriptEntry datagram(const QByteArray &bytes, qint64 time_ms = T0)
{
    TranscriptEntry entry = received(bytes, time_ms);
    entry.peer = tessary::PeerAddress{"127.0.0.1", 5000};
    return entry;
}

// "T=23.41 H=45.2" shown as "T:23.41 H:45.2" for a readable failure.
QString shown(const QVector<LineValue> &values)
{
    QStringList parts;
    for (const LineValue &value : values)
        parts << value.series + QLatin1Char(':') + value.text;
    return parts.join(QLatin1Char(' '));
}

// Each line as "time-offset|series:text ...".
QStringList shown(const ValueLines &lines)
{
    QStringList out;
    for (const tandrel::ValueLine &line : lines)
        out << QString::number(line.time_ms - T0) + QLatin1Char('|') + shown(line.values);
    return out;
}

bool same_value(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

} // namespace

class TestValueExtractor : public QObject {
    Q_OBJECT

private slots:
    // Which text of a line is a number, what it reads as, and the series it names.
    void numbers_of_a_line_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QVector<double>>("values");
        const double nan = std::nan("");
        const double inf = HUGE_VAL;
        QTest::newRow("named by the word before")
            << QByteArray("T=23.41 H=45.2") << "T:23.41 H:45.2" << QVector<double>{23.41, 45.2};
        QTest::newRow("by place") << QByteArray("23.41,45.2;-7") << "1:23.41 2:45.2 3:-7"
                                  << QVector<double>{23.41, 45.2, -7};
        QTest::newRow("colon and blanks") << QByteArray("temp: -3.5 hum 45% x = 7")
                                          << "temp:-3.5 hum:45 x:7" << QVector<double>{-3.5, 45, 7};
        QTest::newRow("a unit names no one")
            << QByteArray("23.4C 45%") << "1:23.4 2:45" << QVector<double>{23.4, 45};
        QTest::newRow("digits inside names")
            << QByteArray("T1=5 T2=+6 v1.2.3") << "T1:5 T2:+6" << QVector<double>{5, 6};
        QTest::newRow("fractions and exponents")
            << QByteArray("a=.5 b=2e-3 c=1E3 d=5e e=7.") << "a:.5 b:2e-3 c:1E3 d:5 e:7"
            << QVector<double>{0.5, 0.002, 1000, 5, 7};
        QTest::newRow("a name twice")
            << QByteArray("T=1 T=2") << "T:1 2:2" << QVector<double>{1, 2};
        QTest::newRow("nan and inf in any case")
            << QByteArray("nan inf -Infinity NaN +INF") << "1:nan 2:inf 3:-Infinity 4:NaN 5:+INF"
            << QVector<double>{nan, inf, -inf, nan, inf};
        QTest::newRow("words that start like them")
            << QByteArray("info nano infinite") << "" << QVector<double>{};
        QTest::newRow("too large and too small")
            << QByteArray("1e308 1e400 -1e400 1e-400") << "1:1e308 2:1e400 3:-1e400 4:1e-400"
            << QVector<double>{1e308, inf, -inf, 0};
        QTest::newRow("a date") << QByteArray("2026-05-03") << "1:2026 2:05 3:03"
                                << QVector<double>{2026, 5, 3};
        QTest::newRow("letters beyond ASCII name too")
            << QByteArray("Temp\xC2\xB0=21.5 \xC3\xA9t\xC3\xA9: 3")
            << QString::fromUtf8("Temp°:21.5 été:3") << QVector<double>{21.5, 3};
        QTest::newRow("no numbers") << QByteArray("OK ready.") << "" << QVector<double>{};
        QTest::newRow("signs and dots alone")
            << QByteArray("- + . -. +e") << "" << QVector<double>{};
        QTest::newRow("difference, not a sign")
            << QByteArray("5-3") << "1:5 2:3" << QVector<double>{5, 3};
    }
    void numbers_of_a_line()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, expected);
        QFETCH(QVector<double>, values);
        const QVector<LineValue> found = ValueExtractor().values_of(line);
        QCOMPARE(shown(found), expected);
        QCOMPARE(found.size(), values.size());
        for (int k = 0; k < values.size(); ++k)
            QVERIFY2(same_value(found[k].value, values[k]),
                     qPrintable(QStringLiteral("value %1 is %2").arg(k).arg(found[k].value)));
    }

    // Lines end at LF, CR LF and a lone CR; each has the time its first byte came; lines
    // without values are counted, blank ones not; what was sent, and the session's own
    // notes, are left alone.
    void lines_of_a_stream()
    {
        ValueExtractor extractor;
        TranscriptEntry sent = received("T=99\n");
        sent.direction = Direction::Sent;
        TranscriptEntry note = received("client 127.0.0.1:40112 connected");
        note.direction = Direction::Note;
        const ValueLines lines = extractor.take(
            {received("T=1 H=2\r\nready\rT=3\n\r\nT=4\n", T0, {{9, T0 + 5}, {15, T0 + 7}}), sent,
             note, received("5\n", T0 + 20)},
            T0 + 30);
        QCOMPARE(shown(lines), (QStringList{"0|T:1 H:2", "7|T:3", "7|T:4", "20|1:5"}));
        QCOMPARE(extractor.lines_without_values(), qint64(1));
        QVERIFY(extractor.finish().isEmpty());
    }

    // Thousands of lines in one piece, ended by CR LF, LF and CR alike: each is found, in
    // order (and without looking at the piece again for each).
    void many_lines_in_one_piece()
    {
        QByteArray piece;
        for (int k = 0; k < 3000; ++k)
            piece += "v=" + QByteArray::number(k)
                + (k % 3 == 0       ? "\r\n"
                       : k % 3 == 1 ? "\n"
                                    : "\r");
        const ValueLines lines = ValueExtractor().take({received(piece)}, T0);
        QCOMPARE(lines.size(), 3000);
        for (int k = 0; k < 3000; ++k)
            QCOMPARE(lines[k].values.value(0).value, double(k));
    }

    // A line the device has not ended yet waits: a piece that continues the burst completes
    // it, with the time of its start; one that comes after the device paused starts a line
    // of its own, and the line before ends where the device paused.
    void a_line_across_entries()
    {
        ValueExtractor extractor;
        QVERIFY(extractor.take({received("T=1 H=4", T0)}, T0 + 10).isEmpty());
        TranscriptEntry rest = received("5.5\nT=2", T0 + 2000);
        rest.continues = true;
        QCOMPARE(shown(extractor.take({rest}, T0 + 2010)), QStringList{"0|T:1 H:45.5"});
        // Not continued: the device paused after T=2.
        QCOMPARE(shown(extractor.take({received("T=3\n", T0 + 3000)}, T0 + 3010)),
                 (QStringList{"2000|T:2", "3000|T:3"}));
        // Held, then given up once the device has paused.
        QVERIFY(extractor.take({received("T=4", T0 + 4000)}, T0 + 4010).isEmpty());
        QVERIFY(extractor.take_paused(T0 + 4500, 500).isEmpty());
        QCOMPARE(shown(extractor.take_paused(T0 + 4510, 500)), QStringList{"4000|T:4"});
        QVERIFY(extractor.take({received("T=5", T0 + 5000)}, T0 + 5010).isEmpty());
        QCOMPARE(shown(extractor.finish()), QStringList{"5000|T:5"});
        QVERIFY(extractor.finish().isEmpty());
    }

    // A face that hands bytes on after a short pause bridges pauses shorter than join_ms; a
    // longer one ends the line.
    void a_short_pause_is_bridged()
    {
        ValueExtractor extractor(196);
        QVERIFY(extractor.take({received("T=23.", T0)}, T0 + 4).isEmpty());
        QVERIFY(extractor.take_paused(T0 + 100, 0).isEmpty());
        QCOMPARE(shown(extractor.take({received("41 H=45\n", T0 + 20)}, T0 + 24)),
                 QStringList{"0|T:23.41 H:45"});
        QVERIFY(extractor.take({received("T=1", T0 + 1000)}, T0 + 1004).isEmpty());
        QCOMPARE(shown(extractor.take({received("2\n", T0 + 1300)}, T0 + 1304)),
                 (QStringList{"1000|T:1", "1300|1:2"}));
        QVERIFY(extractor.take({received("T=7", T0 + 2000)}, T0 + 2004).isEmpty());
        QVERIFY(extractor.take_paused(T0 + 2100, 0).isEmpty());
        QCOMPARE(shown(extractor.take_paused(T0 + 2200, 0)), QStringList{"2000|T:7"});
    }

    // A datagram is a line (or several) of its own: it never continues what came before it.
    void datagrams_end_their_lines()
    {
        ValueExtractor extractor;
        const ValueLines lines = extractor.take(
            {datagram("1 2", T0), datagram("3\n4", T0 + 1), datagram("", T0 + 2)}, T0 + 5);
        QCOMPARE(shown(lines), (QStringList{"0|1:1 2:2", "1|1:3", "1|1:4"}));
        QVERIFY(extractor.finish().isEmpty());
    }

    // A stream that never ends a line (binary data) does not pile up: past 64 KiB it is a
    // line of its own.
    void a_line_without_end_is_bounded()
    {
        ValueExtractor extractor;
        QByteArray piece(40 * 1024, 'x');
        piece += " 7";
        TranscriptEntry first = received(piece, T0);
        TranscriptEntry second = received(piece, T0 + 1);
        second.continues = true;
        QVERIFY(extractor.take({first}, T0).isEmpty());
        const ValueLines lines = extractor.take({second}, T0 + 1);
        QCOMPARE(lines.size(), 1);
        // Both pieces as one line: "x... 7x... 7", the first 7 named by the x's before it.
        QCOMPARE(lines[0].values.size(), 2);
        QCOMPARE(lines[0].values[0].series, QString(40 * 1024, 'x'));
        QCOMPARE(lines[0].values[1].series, QStringLiteral("2"));
        QVERIFY(extractor.finish().isEmpty());
    }

    // The groups of the operator's pattern are the values, named by name or number; a group
    // that took no part is there, empty; a line that does not match is counted.
    void a_pattern_picks_the_values()
    {
        ValueExtractor extractor;
        QString why;
        QVERIFY(extractor.set_pattern(QStringLiteral("T=(\\S+)(?: H=(?<hum>\\S+))?( ok)?"), &why));
        const ValueLines lines =
            extractor.take({received("T=23.4C H=45\nT=oops\nnothing\nT=1 H=2 ok\n")}, T0 + 1);
        QCOMPARE(shown(lines),
                 (QStringList{"0|1:23.4C hum:45 3:", "0|1:oops hum: 3:", "0|1:1 hum:2 3: ok"}));
        QCOMPARE(lines[0].values[0].value, 23.4);
        QVERIFY(lines[0].values[2].text.isNull());
        QVERIFY(std::isnan(lines[1].values[0].value));
        QCOMPARE(extractor.lines_without_values(), qint64(1));
        // Back to every number.
        QVERIFY(extractor.set_pattern(QString()));
        QCOMPARE(shown(extractor.take({received("T=1 H=2\n")}, T0)), QStringList{"0|T:1 H:2"});
    }

    // A pattern that backtracks without end gives up on each line in a moment: the line does
    // not match, the next ones are taken.
    void a_runaway_pattern_is_cut_short()
    {
        ValueExtractor extractor;
        QVERIFY(extractor.set_pattern(QStringLiteral("^(a|aa)+(\\d)$")));
        const QByteArray runaway = QByteArray(60, 'a') + "!\n";
        const ValueLines lines = extractor.take({received(runaway + runaway + "aa7\n")}, T0);
        QCOMPARE(shown(lines), QStringList{"0|1:a 2:7"});
        QCOMPARE(extractor.lines_without_values(), qint64(2));
    }

    // A pattern that cannot serve is refused with a word, and the extraction stays as it was.
    void patterns_refused_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("why");
        QTest::newRow("does not compile")
            << "T=(\\d+"
            << tandrel::messages::text(tandrel::messages::VALUES_PATTERN_INVALID)
                   .arg(7)
                   .arg(QStringLiteral("missing closing parenthesis"));
        QTest::newRow("no group") << "T=\\d+"
                                  << tandrel::messages::text(
                                         tandrel::messages::VALUES_PATTERN_NO_GROUP);
        QTest::newRow("only a group that captures nothing")
            << "(?:T=\\d+)" << tandrel::messages::text(tandrel::messages::VALUES_PATTERN_NO_GROUP);
        QTest::newRow("too long") << QString(ValueExtractor::MAX_PATTERN_LENGTH + 1, 'a')
                                  << tandrel::messages::text(
                                         tandrel::messages::VALUES_PATTERN_TOO_LONG)
                                         .arg(ValueExtractor::MAX_PATTERN_LENGTH);
    }
    void patterns_refused()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, why);
        ValueExtractor extractor;
        QVERIFY(extractor.set_pattern(QStringLiteral("H=(\\d+)")));
        QString said;
        QVERIFY(!extractor.set_pattern(pattern, &said));
        QCOMPARE(said, why);
        QCOMPARE(extractor.pattern(), QStringLiteral("H=(\\d+)"));
        QCOMPARE(shown(extractor.take({received("T=1 H=2\n")}, T0)), QStringList{"0|1:2"});
    }

    // Fields as they are, quoted only where a comma, a quote or a line break would break the
    // row.
    void csv_rows()
    {
        QCOMPARE(tandrel::csv_row({"2026-01-01T00:00:00.000+00:00", "1.5", "", "-inf"}),
                 QByteArray("2026-01-01T00:00:00.000+00:00,1.5,,-inf\n"));
        QCOMPARE(tandrel::csv_row({"a,b", "say \"hi\"", "two\nlines", "cr\r"}),
                 QByteArray("\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"cr\r\"\n"));
        QCOMPARE(tandrel::csv_row({}), QByteArray("\n"));
    }
};

QTEST_APPLESS_MAIN(TestValueExtractor)
#include "tst_valueextractor.moc"
