// A hex dump written into a pane: the unfinished line rewritten in place, the cap on lines.

#include "tandrel/panewriter.h"

#include <QPlainTextEdit>
#include <QtTest>

using tandrel::HexDumpFormatter;

namespace {

// Every byte value once, in order: 256 bytes, 16 full lines.
QByteArray all_byte_values()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

} // namespace

class TestPaneWriter : public QObject {
    Q_OBJECT

private slots:
    // In a real pane: the unfinished line is rewritten in place, the text before the dump
    // stays, the cap on lines holds, and the operator's cursor and selection stay where they
    // are (a cursor at the end stays at the end).
    void writes_to_a_pane()
    {
        QPlainTextEdit pane;
        pane.setReadOnly(true);
        pane.setMaximumBlockCount(4);
        pane.setPlainText("text from before\n");
        pane.moveCursor(QTextCursor::End);
        HexDumpFormatter formatter;
        const QByteArray all = all_byte_values();
        tandrel::write_hex_dump(pane, formatter.append(all.left(3)));
        QCOMPARE(pane.toPlainText(),
                 "text from before\n" + HexDumpFormatter::format_line(0, all.left(3)));

        QVERIFY(pane.textCursor().atEnd());

        // The operator selects "from" at the top of the pane: the dump still goes on at the
        // end, and the selection stays.
        QTextCursor top = pane.textCursor();
        top.setPosition(5);
        top.setPosition(9, QTextCursor::KeepAnchor);
        pane.setTextCursor(top);
        tandrel::write_hex_dump(pane, formatter.append(all.mid(3, 20)));
        QCOMPARE(pane.toPlainText(),
                 "text from before\n" + HexDumpFormatter::format_line(0, all.left(16)) + '\n'
                     + HexDumpFormatter::format_line(16, all.mid(16, 7)));
        QCOMPARE(pane.textCursor().selectedText(), QStringLiteral("from"));

        tandrel::write_hex_dump(pane, formatter.append(all.mid(23, 41)));
        // 64 bytes: four whole lines and the empty one after them; the cap keeps the last 4.
        const QStringList lines = pane.toPlainText().split('\n');
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.first(), HexDumpFormatter::format_line(16, all.mid(16, 16)));
        QCOMPARE(lines.last(), QString());
        // Its text was pushed out by the cap: no selection is left.
        QVERIFY(!pane.textCursor().hasSelection());
    }

    // A pane with a cap on lines shows exactly the last lines that a pane without one
    // shows, whether an output fits in the cap or fills it alone.
    void capped_pane_shows_the_tail_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QList<int>>("chunkSizes");
        QTest::newRow("small chunks") << "old\n" << QList<int>{3, 20, 41, 7};
        QTest::newRow("one chunk fills the pane") << "old\n" << QList<int>{1024};
        QTest::newRow("exactly the cap in lines") << "old\n" << QList<int>{16 * 5};
        QTest::newRow("one line short of the cap") << "old\n" << QList<int>{16 * 4};
        QTest::newRow("big chunk after a partial line") << "old\n" << QList<int>{5, 300, 2};
        QTest::newRow("text line left unfinished before") << "unfinished" << QList<int>{600};
    }

    void capped_pane_shows_the_tail()
    {
        QFETCH(QString, before);
        QFETCH(QList<int>, chunkSizes);
        constexpr int CAP = 5;
        QPlainTextEdit capped;
        capped.setMaximumBlockCount(CAP);
        QPlainTextEdit uncapped;
        capped.setPlainText(before);
        uncapped.setPlainText(before);
        HexDumpFormatter for_capped;
        HexDumpFormatter for_uncapped;
        const QByteArray all = all_byte_values().repeated(8);
        int at = 0;
        for (int size : chunkSizes) {
            const QByteArray chunk = all.mid(at, size);
            at += size;
            tandrel::write_hex_dump(capped, for_capped.append(chunk));
            tandrel::write_hex_dump(uncapped, for_uncapped.append(chunk));
            const QStringList lines = uncapped.toPlainText().split('\n');
            QCOMPARE(capped.toPlainText(), lines.mid(qMax(0, lines.size() - CAP)).join('\n'));
        }
    }
};

QTEST_MAIN(TestPaneWriter)
#include "tst_panewriter.moc"
