// The transcript's layout in each view: plain text as the device sent it, times and the time
// since the entry before, marks for both directions, datagram senders, long entries in pieces,
// and hex dumps.

#include "session/hexdump.h"
#include "session/transcriptformat.h"

#include <QDateTime>
#include <QtTest>

#include <cstdlib>
#include <ctime>

using tandrel::Direction;
using tandrel::HexDumpFormatter;
using tandrel::TranscriptEntry;
using tandrel::TranscriptFormatter;
using tandrel::TranscriptView;

namespace {

// 2026-12-16 12:03:04.567 in the test's time zone (UTC).
qint64 at(int plus_ms)
{
    return QDateTime(QDate(2026, 12, 16), QTime(12, 3, 4, 567), Qt::UTC).toMSecsSinceEpoch()
        + plus_ms;
}

// An entry written as "<text", ">text" (received, sent), "*text" (a note of the tool's own),
// "+text" (continues the one before),
// "@host:port<text" (a datagram's sender), "!" (bytes that are not UTF-8), at a time. "^N"
// after a line feed: the next line began N ms after the test's moment, as a line of its own.
TranscriptEntry entry(const QString &shorthand, int plus_ms)
{
    TranscriptEntry e;
    e.time_ms = at(plus_ms);
    QString rest = shorthand;
    if (rest.startsWith(QLatin1Char('@'))) {
        const int end = rest.indexOf(QLatin1Char('<'));
        const QStringList host_port = rest.mid(1, end - 1).split(QLatin1Char(':'));
        e.peer = tessary::PeerAddress{host_port[0].toStdString(), host_port[1].toInt()};
        rest = rest.mid(end);
    }
    if (rest == QLatin1String("!")) {
        e.bytes = QByteArray("\xFF\xFE", 2);
        return e;
    }
    e.direction = rest.startsWith(QLatin1Char('>')) ? Direction::Sent
        : rest.startsWith(QLatin1Char('*'))         ? Direction::Note
                                                    : Direction::Received;
    e.continues = rest.startsWith(QLatin1Char('+'));
    const QStringList lines = rest.mid(1).split(QLatin1Char('^'));
    e.bytes = lines.front().toUtf8();
    for (const QString &line : lines.mid(1)) {
        const int digits = line.indexOf(QRegularExpression(QStringLiteral("[^0-9]")));
        e.line_starts.append({int(e.bytes.size()), at(line.left(digits).toInt())});
        e.bytes += line.mid(digits).toUtf8();
    }
    e.text = QString::fromUtf8(e.bytes);
    return e;
}

TranscriptView view_of(const QString &flags)
{
    TranscriptView view;
    view.timestamps = flags.contains(QLatin1Char('t'));
    view.show_sent = flags.contains(QLatin1Char('s'));
    view.hex = flags.contains(QLatin1Char('h'));
    view.control_characters = flags.contains(QLatin1Char('c'));
    return view;
}

} // namespace

class TestTranscriptFormat : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qputenv("TZ", "UTC");
        tzset();
    }

    // Views by letters: t timestamps, s sent data shown, h hex, c control characters.
    void layouts_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QList<int>>("times");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain: received text as it came, nothing else")
            << "" << QStringList{"<abc", ">sent", "<def\n", "!", "<ghi"}
            << QList<int>{0, 1, 2, 3, 4} << "abcdef\nghi";
        QTest::newRow("times: each entry on its own line")
            << "t" << QStringList{"<a", "<b\nc", ">sent"} << QList<int>{0, 200, 300}
            << "12:03:04.567 +0.000 a\n12:03:04.767 +0.200 b\n                    c";
        QTest::newRow("sent data: both directions, every line marked")
            << "s" << QStringList{">PING 42\r\n", "<PONG 42\r\nOK\r\n"} << QList<int>{0, 153}
            << "> PING 42\r\n< PONG 42\r\n< OK\r\n";
        QTest::newRow("times and sent data")
            << "ts" << QStringList{">PING 42\n", "<PONG 42\nOK\n"} << QList<int>{0, 153}
            << "12:03:04.567 +0.000 > PING 42\n12:03:04.720 +0.153 < PONG 42\n"
               "                    < OK\n";
        QTest::newRow("an entry in pieces continues its line")
            << "s" << QStringList{"<abc", "+def\nghi", "+\n", "+jkl"} << QList<int>{0, 10, 20, 30}
            << "< abcdef\n< ghi\n< jkl";
        QTest::newRow("a datagram's sender")
            << "t" << QStringList{"@10.0.0.5:7<hi", "@10.0.0.6:8<ho"} << QList<int>{0, 1500}
            << "12:03:04.567 +0.000 10.0.0.5:7 hi\n12:03:06.067 +1.500 10.0.0.6:8 ho";
        QTest::newRow("an empty datagram still shows")
            << "t" << QStringList{"<", "<x"} << QList<int>{0, 5}
            << "12:03:04.567 +0.000 \n12:03:04.572 +0.005 x";
        QTest::newRow("times: each line of a stream its own")
            << "t" << QStringList{"<a\n^100b\n^200c\n"} << QList<int>{0}
            << "12:03:04.567 +0.000 a\n12:03:04.667 +0.100 b\n12:03:04.767 +0.100 c\n";
        QTest::newRow("times and marks per line, across pieces and a send")
            << "ts" << QStringList{"<a\n^100b\n", "+c\n^300d", "+e\n", ">X\nY"}
            << QList<int>{0, 250, 310, 400}
            << "12:03:04.567 +0.000 < a\n12:03:04.667 +0.100 < b\n12:03:04.817 +0.150 < c\n"
               "12:03:04.867 +0.050 < de\n12:03:04.967 +0.100 > X\n                    > Y";
        QTest::newRow("marks without times: per-line times change nothing")
            << "s" << QStringList{"<a\n^100b\n", "+c\n"} << QList<int>{0, 250} << "< a\n< b\n< c\n";
        QTest::newRow("an entry stamped before the one shown before it")
            << "ts" << QStringList{">late", "<early"} << QList<int>{100, 40}
            << "12:03:04.667 +0.000 > late\n12:03:04.607 -0.060 < early";
        QTest::newRow("text that is not UTF-8 is left out of every text view")
            << "ts" << QStringList{"<ok\n", "!", "<on"} << QList<int>{0, 1, 2}
            << "12:03:04.567 +0.000 < ok\n12:03:04.569 +0.002 < on";
        // Every line holds one direction and carries its mark, whatever the line ends.
        QTest::newRow("a received line continued after a send goes on under its own mark")
            << "s" << QStringList{"<line 1 par", ">hello\r", "+t two\nline 3\n"}
            << QList<int>{0, 10, 20} << "< line 1 par\n> hello\r\n< t two\n< line 3\n";
        QTest::newRow("and with times: the continuation's room for the time is blank")
            << "ts" << QStringList{"<par", ">hi\r\n", "+t\n"} << QList<int>{0, 10, 20}
            << "12:03:04.567 +0.000 < par\n12:03:04.577 +0.010 > hi\r\n"
               "                    < t\n";
        // The tool's own notes: a line of their own, never in the plain view.
        QTest::newRow("plain: no note")
            << "" << QStringList{"<abc", "*client 10.0.0.5:7 connected", "<def"}
            << QList<int>{0, 1, 2} << "abcdef";
        QTest::newRow("times: a note is a timed line of its own")
            << "t" << QStringList{"*connected: TCP Client to 10.0.0.5:7", "<a\n"}
            << QList<int>{0, 200}
            << "12:03:04.567 +0.000 * connected: TCP Client to 10.0.0.5:7\n"
               "12:03:04.767 +0.200 a\n";
        QTest::newRow("a note between the pieces of a line, which goes on under its mark")
            << "s" << QStringList{"<par", "*client 10.0.0.5:7 disconnected", "+t\n"}
            << QList<int>{0, 10, 20} << "< par\n* client 10.0.0.5:7 disconnected\n< t\n";
        QTest::newRow("a note's line breaks are shown, not followed")
            << "s" << QStringList{"*a\r\nb"} << QList<int>{0} << "* a\\r\\nb\n";
        QTest::newRow("a lone CR ends a line")
            << "s" << QStringList{"<a\rb\r\nc\n"} << QList<int>{0} << "< a\r< b\r\n< c\n";
        QTest::newRow("a CR ending a piece, an LF starting the next: one line end")
            << "s" << QStringList{"<a\r", "+\nb\r", "+c"} << QList<int>{0, 1, 2}
            << "< a\r\n< b\r< c";
        QTest::newRow("a sent CR ending the line before a received entry")
            << "s" << QStringList{">hello\r", "<\nline\n"} << QList<int>{0, 1}
            << "> hello\r\n< \n< line\n";
        QTest::newRow("a piece that continues nothing starts an entry of its own")
            << "ts" << QStringList{"+late\n"} << QList<int>{0} << "12:03:04.567 +0.000 < late\n";
        // Control characters: each byte visible, line breaks after LF only.
        QTest::newRow("control characters, plain")
            << "c" << QStringList{"<PING\r\n", "<a\tb\x7f\x01", "!"} << QList<int>{0, 1, 2}
            << "PING\\r\\n\na\\tb\\x7F\\x01\\xFF\\xFE";
        QTest::newRow("control characters with marks: a CR no longer ends a line")
            << "sc" << QStringList{">go\r", "<a\rb\n", "!"} << QList<int>{0, 1, 2}
            << "> go\\r\n< a\\rb\\n\n< \\xFF\\xFE";
    }

    // A face that shows only the newest lines of a flood passes over the rest and lays out
    // the tail of the entry where its lines begin: what it gets is exactly the end of the whole
    // layout, times, deltas, marks, continuations and dump offsets included, wherever the cut.
    void tails_lay_out_as_the_whole_does_data()
    {
        QTest::addColumn<QString>("view");
        for (const char *view : {"t", "s", "ts", "c", "tc", "sc", "th", "sh", "tsh"})
            QTest::newRow(view) << QString::fromLatin1(view);
    }

    void tails_lay_out_as_the_whole_does()
    {
        QFETCH(QString, view);
        // A stream in pieces (every line timed, as a stream's are), a send of two lines, a
        // note, a datagram, CR LF lines and bytes that are not UTF-8 in between.
        QString stream;
        for (int i = 0; i < 60; ++i)
            stream += QStringLiteral("line %1\n^%2").arg(i).arg(100 + 7 * i);
        const QStringList shorthands{"<" + stream.left(300),
                                     "+" + stream.mid(300, 400),
                                     ">PING\nPONG?\n",
                                     "+" + stream.mid(700),
                                     "*a note",
                                     "<\x01"
                                     "ab\r\n^900cd\r\n^905ef",
                                     "!",
                                     "<0123456789abcdef0123456789ABCDEF0123456789\n"};
        QList<TranscriptEntry> entries;
        for (int i = 0; i < shorthands.size(); ++i)
            entries << entry(shorthands[i], 10 * i);
        const auto text_of = [](const QVector<tandrel::FormattedText> &pieces) {
            QString text;
            for (const tandrel::FormattedText &piece : pieces)
                text += piece.text;
            return text;
        };
        TranscriptFormatter whole_formatter(view_of(view));
        QString whole;
        for (const TranscriptEntry &e : entries)
            whole += text_of(whole_formatter.format(e));
        for (int cut = 0; cut < entries.size(); ++cut) {
            for (const int lines : {1, 2, 5, 40}) {
                TranscriptFormatter formatter(view_of(view));
                for (int i = 0; i < cut; ++i)
                    formatter.pass_over(entries[i]);
                int left_out = -1;
                QString tail = text_of(formatter.format_tail(entries[cut], lines, &left_out));
                const int in_entry = formatter.lines_of(entries[cut]);
                QCOMPARE(left_out, qMax(0, in_entry - lines));
                for (int i = cut + 1; i < entries.size(); ++i)
                    tail += text_of(formatter.format(entries[i]));
                QVERIFY2(whole.endsWith(tail),
                         qPrintable(QStringLiteral("entry %1, %2 lines:\n%3\nwhole ends:\n%4")
                                        .arg(cut)
                                        .arg(lines)
                                        .arg(tail, whole.right(tail.size() + 40))));
                if (left_out > 0) {
                    QVERIFY(!tail.isEmpty());
                    QVERIFY(whole.size() > tail.size());
                    QCOMPARE(whole.at(whole.size() - tail.size() - 1), QLatin1Char('\n'));
                }
            }
        }
    }

    void layouts()
    {
        QFETCH(QString, view);
        QFETCH(QStringList, entries);
        QFETCH(QList<int>, times);
        QFETCH(QString, shown);
        TranscriptFormatter formatter(view_of(view));
        QString text;
        for (int i = 0; i < entries.size(); ++i)
            for (const tandrel::FormattedText &piece :
                 formatter.format(entry(entries[i], times[i])))
                text += piece.text;
        QCOMPARE(text, shown);
    }

    // Hex: each entry a dump of its own from offset 0, a continuing piece going on from its
    // offset; with marks, every dump line marked; sent pieces told apart for colouring.
    void hex_dumps()
    {
        const QByteArray first = "0123456789abcdefXYZ!";
        const QByteArray rest = "+tail";
        TranscriptFormatter plain(view_of(QStringLiteral("h")));
        QString text;
        for (const QString &shorthand : {QString("<") + first, QString("<") + rest.mid(1)})
            for (const auto &piece : plain.format(entry(shorthand, 0)))
                text += piece.text;
        QCOMPARE(text,
                 HexDumpFormatter::format_line(0, first.left(16)) + '\n'
                     + HexDumpFormatter::format_line(16, first.mid(16)) + '\n'
                     + HexDumpFormatter::format_line(0, "tail") + '\n');

        TranscriptFormatter marked(view_of(QStringLiteral("sh")));
        const auto sent = marked.format(entry(QStringLiteral(">HI\r"), 0));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].direction, Direction::Sent);
        QCOMPARE(sent[0].text, "> " + HexDumpFormatter::format_line(0, "HI\r") + '\n');
        const auto received = marked.format(entry("<" + QString(first), 0));
        QCOMPARE(received[0].text,
                 "< " + HexDumpFormatter::format_line(0, first.left(16)) + "\n< "
                     + HexDumpFormatter::format_line(16, first.mid(16)) + '\n');
        const auto continued = marked.format(entry(QStringLiteral("+more"), 0));
        QCOMPARE(continued[0].text, "< " + HexDumpFormatter::format_line(20, "more") + '\n');
        // A send between two pieces: the next piece keeps its direction's mark and offsets.
        marked.format(entry(QStringLiteral(">x"), 0));
        const auto resumed = marked.format(entry(QStringLiteral("+end"), 0));
        QCOMPARE(resumed.value(0).direction, Direction::Received);
        QCOMPARE(resumed.value(0).text, "< " + HexDumpFormatter::format_line(24, "end") + '\n');
        TranscriptEntry binary = entry(QStringLiteral("!"), 0);
        QCOMPARE(marked.format(binary).value(0).text,
                 "< " + HexDumpFormatter::format_line(0, binary.bytes) + '\n');
    }

    // Text written by someone else between entries (the pane's own) ends the line under way:
    // the next entry starts a line of its own, a piece that continues one starts afresh.
    void text_written_in_between()
    {
        TranscriptFormatter formatter(view_of(QStringLiteral("s")));
        QString text;
        const auto add = [&](const QString &shorthand) {
            for (const auto &piece : formatter.format(entry(shorthand, 0)))
                text += piece.text;
        };
        const auto other = [&](const QString &written) {
            text += written;
            formatter.continue_after(written);
        };
        add(QStringLiteral("<abc"));
        other(QStringLiteral("other\r"));
        add(QStringLiteral("+def"));
        other(QStringLiteral("more\n"));
        add(QStringLiteral(">x"));
        QCOMPARE(text, QStringLiteral("< abcother\r\n< defmore\n> x"));
    }

    // A view switched on between entries applies from the next one, on a line of its own.
    void switching_views()
    {
        TranscriptFormatter formatter;
        QString text;
        const auto add = [&](const QString &shorthand, int plus) {
            for (const auto &piece : formatter.format(entry(shorthand, plus)))
                text += piece.text;
        };
        add(QStringLiteral("<abc"), 0);
        formatter.set_view(view_of(QStringLiteral("s")));
        add(QStringLiteral(">x\n"), 10);
        formatter.set_view({});
        add(QStringLiteral("<def"), 20);
        QCOMPARE(text, QStringLiteral("abc\n> x\ndef"));
        formatter.reset();
        formatter.set_view(view_of(QStringLiteral("t")));
        text.clear();
        add(QStringLiteral("<a"), 1000);
        QCOMPARE(text, QStringLiteral("12:03:05.567 +0.000 a"));
    }
};

QTEST_APPLESS_MAIN(TestTranscriptFormat)
#include "tst_transcriptformat.moc"
