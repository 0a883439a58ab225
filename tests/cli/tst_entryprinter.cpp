// What tandrel-cli writes on standard output for transcript entries, in each of its styles.

#include "cli/entryprinter.h"

#include "session/escapes.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using tandrel::Direction;
using tandrel::TranscriptEntries;
using tandrel::TranscriptEntry;
using tandrel::cli::CliOptions;
using tandrel::cli::EntryPrinter;

namespace {

// Time defaults to 1000 ms after the epoch, so tests that compare intervals pass their own.
TranscriptEntry entry(Direction direction, const QByteArray &bytes, qint64 time_ms = 1000)
{
    TranscriptEntry e;
    e.time_ms = time_ms;
    e.direction = direction;
    e.bytes = bytes;
    // Text is set only when the whole array is valid UTF-8. Otherwise it stays a null string, and
    // the printer has just the bytes to go by.
    if (tandrel::first_invalid_utf8(bytes) == bytes.size())
        e.text = QString::fromUtf8(bytes);
    return e;
}

// The flags are positional, so their order matters at every call: style(false, true, false, false,
// false) turns on timestamps alone.
CliOptions style(bool hex, bool timestamps, bool show_sent, bool json, bool quiet)
{
    CliOptions options;
    options.hex = hex;
    options.timestamps = timestamps;
    options.show_sent = show_sent;
    options.json = json;
    options.quiet = quiet;
    return options;
}

// A conversation with every kind of entry: text, bytes that are not UTF-8, a NUL, a burst
// continued, a sent line.
TranscriptEntries conversation()
{
    // Marked as continuing the "A" entry, so views that join bursts show the two as one "AND",
    // though they are 50 ms apart.
    TranscriptEntry continued = entry(Direction::Received, "ND\n", 1200);
    continued.continues = true;
    // The explicit length 8 keeps the NUL and the space after it; without it the array would end
    // at the NUL.
    return {entry(Direction::Sent, "PING 42\r\n", 1000),
            entry(Direction::Received, QByteArray("PONG \xff\x00 ", 8), 1100),
            entry(Direction::Received, "A", 1150), continued};
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// one it is named after. Every test builds its own EntryPrinter, because a printer remembers
// between calls whether a line is still open.
class TestCliOutput : public QObject {
    Q_OBJECT

private slots:
    void plain_is_what_the_device_sent()
    {
        EntryPrinter printer(CliOptions{});
        const QByteArray out = printer.print(conversation()) + printer.finish();
        // With default options the sent PING is missing and nothing separates the entries. The
        // count is 15: five for "PONG ", four for the escape, then NUL, space and "AND\n".
        QCOMPARE(out, QByteArray("PONG \\xFF\0 AND\n", 15));
    }

    void readable_bytes_tell_every_byte_apart_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("text as it is") << QByteArray("PONG 42\r\n") << QByteArray("PONG 42\r\n");
        QTest::newRow("a backslash doubled") << QByteArray("a\\b") << QByteArray("a\\\\b");
        // The raw byte F9 becomes \xF9, while the four typed characters \xF9 get their backslash
        // doubled, so the two can't be confused.
        QTest::newRow("a byte that is not UTF-8, then the text that stands for it")
            << QByteArray("\xF9\\xF9") << QByteArray("\\xF9\\\\xF9");
        // C3 A9 is a complete character and passes through. E2 82 lacks its third byte, so both
        // bytes are escaped, each on its own.
        QTest::newRow("multi-byte characters kept, a cut one escaped")
            << QByteArray("\xC3\xA9\xE2\x82") << QByteArray("\xC3\xA9\\xE2\\x82");
        QTest::newRow("NUL and controls as they are")
            << QByteArray("\0\x01\x7F", 3) << QByteArray("\0\x01\x7F", 3);
        // Plain text is looked at eight bytes at a time: what stands out is found at every
        // place of such a word, and in the tail after the last whole word.
        for (int at = 0; at < 17; ++at) {
            // Seventeen bytes make two words of eight and a tail of one, so positions 0 to 7, 8 to
            // 15 and 16 cover both words and the tail.
            QByteArray bytes(17, 'a');
            QByteArray shown = bytes;
            bytes[at] = '\\';
            shown.replace(at, 1, "\\\\");
            QTest::addRow("a backslash at %d of 17", at) << bytes << shown;
            bytes[at] = char(0xFF);
            // Built afresh, since shown already holds the doubled backslash from the row before.
            shown = QByteArray(17, 'a').replace(at, 1, "\\xFF");
            QTest::addRow("a stray byte at %d of 17", at) << bytes << shown;
        }
    }

    void readable_bytes_tell_every_byte_apart()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, shown);
        QCOMPARE(tandrel::cli::readable_bytes(bytes), shown);
    }

    void quiet_prints_nothing_data()
    {
        QTest::addColumn<bool>("json");
        QTest::newRow("plain") << false;
        QTest::newRow("json") << true;
    }

    void quiet_prints_nothing()
    {
        QFETCH(bool, json);
        // Every other output option is on, or JSON varies by row, to show that quiet wins over
        // them all.
        EntryPrinter printer(style(true, true, true, json, true));
        QVERIFY(printer.print(conversation()).isEmpty());
        QVERIFY(printer.finish().isEmpty());
    }

    // The window's layout, with bytes that are not UTF-8 shown rather than left out, and the
    // last line ended.
    void marks_of_both_directions()
    {
        EntryPrinter printer(style(false, false, true, false, false));
        const QByteArray out = printer.print(conversation()) + printer.finish();
        // The line end after "PONG \xFF\0 " comes from the printer, as the next entry starts a
        // line of its own. "ND\n" continues the "A" line and gets no second mark.
        const QByteArray expected("> PING 42\r\n< PONG \\xFF\0 \n< AND\n", 31);
        QCOMPARE(out, expected);
    }

    // A send ending in a lone CR between two pieces of one received burst: every line holds
    // one direction's bytes, under its mark.
    void marks_stay_apart_around_a_send_ending_in_cr()
    {
        EntryPrinter printer(style(false, false, true, false, false));
        TranscriptEntry rest = entry(Direction::Received, "t 2\nline 3\n", 1200);
        rest.continues = true;
        const QByteArray out = printer.print({entry(Direction::Received, "line 1\nline 2 par"),
                                              entry(Direction::Sent, "hello\r", 1100), rest})
            + printer.finish();
        QCOMPARE(out, QByteArray("< line 1\n< line 2 par\n> hello\r\n< t 2\n< line 3\n"));
    }

    void timestamps_of_received_entries()
    {
        EntryPrinter printer(style(false, true, false, false, false));
        const QByteArray out = printer.print(conversation()) + printer.finish();
        // Each entry after its time and the time since the one before.
        const QList<QByteArray> lines = out.split('\n');
        QCOMPARE(lines.size(), 3);
        // The interval is zero although PING came 100 ms earlier, because entries that aren't
        // shown don't count. Only the line's end is compared, as the clock time before it depends
        // on the local time zone.
        QVERIFY2(lines[0].endsWith(QByteArray("+0.000 PONG \\xFF\0 ", 18)), lines[0].constData());
        // 1150 less 1100 gives 0.050; the continuation at 1200 adds no time of its own.
        QVERIFY2(lines[1].endsWith(" +0.050 AND"), lines[1].constData());
        QVERIFY(lines[2].isEmpty());
    }

    void a_last_line_left_open_is_ended()
    {
        EntryPrinter printer(style(false, true, false, false, false));
        QVERIFY(printer.print({entry(Direction::Received, "no line end")}).endsWith("no line end"));
        QCOMPARE(printer.finish(), QByteArray("\n"));
        // The first finish closed the line, so a second call has nothing left to end.
        QCOMPARE(printer.finish(), QByteArray());
        // The plain view adds nothing to what the device sent.
        EntryPrinter plain(CliOptions{});
        QCOMPARE(plain.print({entry(Direction::Received, "no line end")}),
                 QByteArray("no line end"));
        QCOMPARE(plain.finish(), QByteArray());
    }

    void hex_dumps_every_byte()
    {
        EntryPrinter printer(style(true, false, true, false, false));
        const QByteArray out = printer.print(conversation()) + printer.finish();
        const QList<QByteArray> lines = out.split('\n');
        // Four entries give four dump lines, and the final line end leaves an empty fifth piece.
        QCOMPARE(lines.size(), 5);
        QVERIFY2(lines[0].startsWith("> 00000000  50 49 4E 47 20 34 32 0D 0A"),
                 lines[0].constData());
        QVERIFY2(lines[1].startsWith("< 00000000  50 4F 4E 47 20 FF 00 20"), lines[1].constData());
        // "A" then its continuation "ND\n": one entry, its offsets going on.
        QVERIFY2(lines[2].startsWith("< 00000000  41"), lines[2].constData());
        // The offset is 1 because "A" already took up byte 0 of the burst.
        QVERIFY2(lines[3].startsWith("< 00000001  4E 44 0A"), lines[3].constData());
        QVERIFY(lines[4].isEmpty());
    }

    void json_lines()
    {
        // Hex and timestamps are on as well, yet the output is still one JSON object per entry,
        // continuations included.
        EntryPrinter printer(style(true, true, true, true, false));
        const tessary::PeerAddress peer{"127.0.0.1", 8234};
        const QByteArray out = printer.print(conversation(), peer) + printer.finish();
        const QList<QByteArray> lines = out.trimmed().split('\n');
        // A failed comparison returns from the test, so entries[i] below can't run past the end.
        QCOMPARE(lines.size(), 4);
        const TranscriptEntries entries = conversation();
        for (int i = 0; i < lines.size(); ++i) {
            QJsonParseError error;
            const QJsonObject object = QJsonDocument::fromJson(lines[i], &error).object();
            QCOMPARE(error.error, QJsonParseError::NoError);
            const TranscriptEntry &e = entries[i];
            QCOMPARE(object.value("direction").toString(),
                     e.direction == Direction::Sent ? QStringLiteral("sent")
                                                    : QStringLiteral("received"));
            // fromHex skips the spaces between the pairs and takes either letter case, so the
            // exact spelling is checked separately after the loop.
            QCOMPARE(QByteArray::fromHex(object.value("hex").toString().toLatin1()), e.bytes);
            QCOMPARE(object.value("bytes").toInt(), e.bytes.size());
            // Every byte told apart: undone, the escapes give the bytes back.
            QCOMPARE(tandrel::interpret_escapes(object.value("text").toString())
                         .bytes.value_or(QByteArray()),
                     e.bytes);
            QCOMPARE(object.value("peer").toString(), QStringLiteral("127.0.0.1:8234"));
            const QDateTime time =
                QDateTime::fromString(object.value("time").toString(), Qt::ISODateWithMs);
            QVERIFY(time.isValid());
            QCOMPARE(time.toMSecsSinceEpoch(), e.time_ms);
        }
        QCOMPARE(QJsonDocument::fromJson(lines[1]).object().value("hex").toString(),
                 QStringLiteral("50 4f 4e 47 20 ff 00 20"));
    }

    void json_leaves_out_sent_entries_unless_asked()
    {
        EntryPrinter printer(style(false, false, false, true, false));
        const QList<QByteArray> lines = printer.print(conversation()).trimmed().split('\n');
        // PONG, "A" and its continuation remain; the sent PING is dropped.
        QCOMPARE(lines.size(), 3);
        for (const QByteArray &line : lines) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            QCOMPARE(object.value("direction").toString(), QStringLiteral("received"));
            QVERIFY(!object.contains("peer")); // not known here
        }
    }

    void iso_time_carries_the_offset()
    {
        const qint64 ms = 1797400246123; // 2026-12-16
        // The pattern fixes only the shape and the milliseconds, since date, hour and offset vary
        // with the machine's time zone. A numeric offset is required, so a bare "Z" would fail.
        const QString text = tandrel::cli::iso_local_time(ms);
        QVERIFY2(QRegularExpression(
                     QStringLiteral(
                         "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.123[+-]\\d\\d:\\d\\d$"))
                     .match(text)
                     .hasMatch(),
                 qPrintable(text));
        // Reading the text back proves the offset matches the local time written: a wrong one
        // would shift the instant.
        QCOMPARE(QDateTime::fromString(text, Qt::ISODateWithMs).toMSecsSinceEpoch(), ms);
    }
};

// The tests need no window system, so a core application is enough. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCliOutput)
#include "tst_entryprinter.moc"
