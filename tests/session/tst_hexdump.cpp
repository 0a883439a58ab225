// The hex dump of received bytes: line layout and streaming across chunks that end anywhere.

#include "session/hexdump.h"

#include <QtTest>

using tandrel::HexDumpFormatter;
using tandrel::HexDumpOutput;

namespace {

// Every byte value once, in order: 256 bytes, 16 full lines.
QByteArray all_byte_values()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

// Feeds the chunks one by one, replaying each output on a plain text as a pane would.
QString stream(HexDumpFormatter &formatter, const QList<QByteArray> &chunks)
{
    QString shown;
    for (const QByteArray &chunk : chunks) {
        const HexDumpOutput out = formatter.append(chunk);
        if (out.replaces_last_line)
            shown.truncate(shown.lastIndexOf('\n') + 1);
        shown += out.text;
    }
    return shown;
}

// Reads the bytes back out of a dump: the hex column of every line, checked against the
// line's offset, so that a dropped, repeated or misplaced byte shows.
QByteArray bytes_of(const QString &dump)
{
    QByteArray bytes;
    for (const QString &line : dump.split('\n', Qt::SkipEmptyParts)) {
        if (line.left(8).toLongLong(nullptr, 16) != bytes.size())
            return "offset " + line.left(8).toLatin1() + " at byte "
                + QByteArray::number(bytes.size());
        const QString hex = line.mid(10, 3 * HexDumpFormatter::BYTES_PER_LINE - 1);
        bytes += QByteArray::fromHex(hex.toLatin1());
    }
    return bytes;
}

} // namespace

class TestHexDump : public QObject {
    Q_OBJECT

private slots:
    void formats_lines_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("line");
        QTest::newRow("device answer, short line")
            << qint64(0)
            << QByteArray("\x00\x01\xFE\xFF"
                          "AB\r\n",
                          8)
            << "00000000  00 01 FE FF 41 42 0D 0A                          |....AB..|";
        QTest::newRow("full line, printable edges")
            << qint64(0x10)
            << QByteArray("\x1F !~\x7F"
                          "0123456789a",
                          16)
            << "00000010  1F 20 21 7E 7F 30 31 32 33 34 35 36 37 38 39 61  |. !~.0123456789a|";
        QTest::newRow("one byte, high offset")
            << qint64(0x123456789A) << QByteArray("\xFF", 1)
            << "123456789A  FF                                               |.|";
        QTest::newRow("bytes above 127 are not characters")
            << qint64(0) << QByteArray("\xC3\xA9\x80", 3)
            << "00000000  C3 A9 80                                         |...|";
        QTest::newRow("place-holder look-alikes stay as received")
            << qint64(0) << QByteArray("%1%2", 4)
            << "00000000  25 31 25 32                                      |%1%2|";
    }

    void formats_lines()
    {
        QFETCH(qint64, offset);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, line);
        QCOMPARE(HexDumpFormatter::format_line(offset, bytes), line);
    }

    // However the bytes are cut into chunks, the pane ends up with the dump of the whole
    // stream, and every byte appears once, at its offset.
    void chunks_end_anywhere_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        const QByteArray all = all_byte_values();
        QTest::newRow("one chunk") << QList<QByteArray>{all};
        QTest::newRow("split inside a line") << QList<QByteArray>{all.left(5), all.mid(5)};
        QTest::newRow("split on a line end") << QList<QByteArray>{all.left(16), all.mid(16)};
        QTest::newRow("a line across three chunks")
            << QList<QByteArray>{all.left(3), all.mid(3, 4), all.mid(7, 40), all.mid(47)};
        QList<QByteArray> singles;
        for (char byte : all.left(37))
            singles << QByteArray(1, byte);
        QTest::newRow("byte by byte, ends mid-line") << singles;
        QTest::newRow("empty chunks between")
            << QList<QByteArray>{{}, all.left(20), {}, {}, all.mid(20, 9)};
        QTest::newRow("chunk of the poller's size")
            << QList<QByteArray>{all.repeated(4), all.left(100)};
    }

    void chunks_end_anywhere()
    {
        QFETCH(QList<QByteArray>, chunks);
        QByteArray whole;
        for (const QByteArray &chunk : chunks)
            whole += chunk;

        HexDumpFormatter in_pieces;
        const QString shown = stream(in_pieces, chunks);
        HexDumpFormatter at_once;
        QCOMPARE(shown, at_once.append(whole).text);
        QCOMPARE(bytes_of(shown), whole);
        QCOMPARE(in_pieces.offset(), qint64(whole.size()));
        QCOMPARE(shown.endsWith('\n'), whole.size() % HexDumpFormatter::BYTES_PER_LINE == 0);
    }

    // A flood dumped into a pane that keeps few lines: only the tail is formatted, it is the
    // tail of the whole dump, and the formatter goes on exactly as after the whole dump.
    void tail_of_a_long_chunk_data()
    {
        QTest::addColumn<int>("unfinished");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("max_lines");
        QTest::newRow("fits: formatted whole") << 5 << 100 << 81;
        QTest::newRow("one line too many") << 0 << 82 * 16 << 81;
        QTest::newRow("after an unfinished line, ends mid-line") << 5 << 5000 << 81;
        QTest::newRow("after an unfinished line, ends on a line end") << 7 << 4000 * 16 - 7 << 81;
        QTest::newRow("a megabyte") << 3 << (1 << 20) << 81;
        QTest::newRow("one line kept") << 9 << 1000 << 1;
    }

    void tail_of_a_long_chunk()
    {
        QFETCH(int, unfinished);
        QFETCH(int, size);
        QFETCH(int, max_lines);
        QByteArray chunk(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            chunk[i] = char(i * 7);
        const QByteArray before = all_byte_values().left(unfinished);

        HexDumpFormatter whole;
        whole.append(before);
        const HexDumpOutput all = whole.append(chunk);
        HexDumpFormatter tail;
        tail.append(before);
        const HexDumpOutput out = tail.append_tail(chunk, max_lines);

        const int lines = int(all.text.count('\n')) + (all.text.endsWith('\n') ? 0 : 1);
        if (lines <= max_lines) {
            QCOMPARE(out.text, all.text);
            QCOMPARE(out.replaces_last_line, all.replaces_last_line);
        } else {
            QVERIFY(all.text.endsWith(out.text));
            QCOMPARE(all.text.at(all.text.size() - out.text.size() - 1), QChar('\n'));
            QCOMPARE(int(out.text.count('\n')) + (out.text.endsWith('\n') ? 0 : 1), max_lines);
            QVERIFY(!out.replaces_last_line);
        }
        QCOMPARE(tail.offset(), whole.offset());
        QCOMPARE(tail.append("next").text, whole.append("next").text);
    }

    void reset_starts_again_at_zero()
    {
        HexDumpFormatter formatter;
        formatter.append("abcdefghijklmnopqrs");
        formatter.reset();
        QCOMPARE(formatter.offset(), qint64(0));
        const HexDumpOutput out = formatter.append("Z");
        QVERIFY(!out.replaces_last_line);
        QCOMPARE(out.text, HexDumpFormatter::format_line(0, "Z"));
    }
};

QTEST_APPLESS_MAIN(TestHexDump)
#include "tst_hexdump.moc"
