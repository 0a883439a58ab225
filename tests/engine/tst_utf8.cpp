/*
 * Checks strict UTF-8 decoding and the search for a place to cut a byte stream. Each table slot,
 * named with the suffix _data, fills rows that the slot of the same name then runs through one at
 * a time. Good bytes must give the same text from the throwing and the optional-returning decoder,
 * and flawed bytes the same message from both. The tests share no state, so rows can be added or
 * reordered freely.
 */
#include "tessary/error.h"
#include "tessary/utf8.h"

#include <QtTest>

class TestUtf8 : public QObject {
    Q_OBJECT

private slots:
    void valid_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QByteArray() << QString();
        // The length 3 is given because a QByteArray or QString made from a bare C string ends at
        // the first NUL, which would leave just "a".
        QTest::newRow("ascii with nul") << QByteArray("a\0b", 3) << QString::fromLatin1("a\0b", 3);
        QTest::newRow("two bytes") << QByteArray("\xc3\xa9") << QString(QChar(0xE9));
        QTest::newRow("three bytes") << QByteArray("\xe2\x82\xac") << QString(QChar(0x20AC));
        // After the lead 0xED the second byte may go up to 0x9F. One step further, ED A0 80, is
        // the surrogate U+D800, which invalid_data() expects to be refused.
        QTest::newRow("last before surrogates")
            << QByteArray("\xed\x9f\xbf") << QString(QChar(0xD7FF));
        // U+1F600 does not fit in one 16-bit QChar, so the expected text is built from UCS-4 and
        // holds two units.
        QTest::newRow("four bytes")
            << QByteArray("\xf0\x9f\x98\x80") << QString::fromUcs4(U"\U0001F600", 1);
        QTest::newRow("highest") << QByteArray("\xf4\x8f\xbf\xbf")
                                 << QString::fromUcs4(U"\U0010FFFF", 1);
    }
    void valid()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(tessary::decode_utf8_strict(bytes), text);
        QCOMPARE(tessary::decode_utf8(bytes), std::optional<QString>(text));
    }

    void invalid_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        const QString prefix = "'utf-8' codec can't decode ";
        QTest::newRow("0xff") << QByteArray("\xff")
                              << prefix + "byte 0xff in position 0: invalid start byte";
        QTest::newRow("lone continuation")
            << QByteArray("ab\x80") << prefix + "byte 0x80 in position 2: invalid start byte";
        // 0xC0 could only begin a two-byte form of a character below 0x80, so the lead itself is
        // blamed as a start byte.
        QTest::newRow("overlong two bytes")
            << QByteArray("\xc0\xaf") << prefix + "byte 0xc0 in position 0: invalid start byte";
        // 0xE0 is a legal lead but needs 0xA0 to 0xBF next. The 0x80 fails that, yet the message
        // names the lead and its position.
        QTest::newRow("overlong three bytes")
            << QByteArray("\xe0\x80\xaf")
            << prefix + "byte 0xe0 in position 0: invalid continuation byte";
        QTest::newRow("surrogate") << QByteArray("x\xed\xa0\x80")
                                   << prefix + "byte 0xed in position 1: invalid continuation byte";
        QTest::newRow("above U+10FFFF")
            << QByteArray("\xf4\x90\x80\x80")
            << prefix + "byte 0xf4 in position 0: invalid continuation byte";
        QTest::newRow("five-byte lead") << QByteArray("\xf8\x88\x80\x80\x80")
                                        << prefix + "byte 0xf8 in position 0: invalid start byte";
        // 0xF0 0x9F is a good beginning and 0x28 breaks it. The range covers the bytes accepted so
        // far, 0-1, and not the offending byte at 2.
        QTest::newRow("bad third byte")
            << QByteArray("\xf0\x9f\x28\x80")
            << prefix + "bytes in position 0-1: invalid continuation byte";
        QTest::newRow("truncated one byte")
            << QByteArray("ok\xe2") << prefix + "byte 0xe2 in position 2: unexpected end of data";
        QTest::newRow("truncated three of four")
            << QByteArray("\xf0\x9f\x98")
            << prefix + "bytes in position 0-2: unexpected end of data";
        // Plain ASCII is passed over eight bytes at a time: a flaw is found at every place of
        // such a word and in the tail after the last whole one.
        for (int at = 0; at < 19; ++at) {
            // Nineteen bytes are two whole words, places 0-7 and 8-15, and a tail of three, 16-18.
            QByteArray bytes(19, 'a');
            bytes[at] = char(0xff);
            QTest::addRow("0xff at %d of 19", at)
                << bytes
                << prefix + QStringLiteral("byte 0xff in position %1: invalid start byte").arg(at);
        }
    }
    // The same failure, raised or told without one.
    void invalid()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QString why;
        QVERIFY(!tessary::decode_utf8(bytes, &why));
        QCOMPARE(why, message);
        try {
            tessary::decode_utf8_strict(bytes);
            QFAIL("decoded");
        } catch (const tessary::DecodeError &e) {
            QCOMPARE(QString(e.what()), message);
        }
    }

    // Where a burst may be cut without splitting a character.
    void complete_prefix_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("complete");
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("ascii") << QByteArray("ab") << 2;
        QTest::newRow("whole two-byte") << QByteArray("a\xc3\xa9") << 3;
        // The result counts bytes from the start, so 1 keeps the "a" and leaves the lead to be
        // joined with the next burst.
        QTest::newRow("lead of two alone") << QByteArray("a\xc3") << 1;
        QTest::newRow("two of three") << QByteArray("a\xe2\x82") << 1;
        QTest::newRow("three of four") << QByteArray("\xf0\x9f\x98") << 0;
        QTest::newRow("whole four-byte") << QByteArray("\xf0\x9f\x98\x80") << 4;
        // No later byte can complete a stray continuation, so it counts as complete, 2 of 2, and
        // is not held back.
        QTest::newRow("stray continuation") << QByteArray("a\x80") << 2;
        QTest::newRow("never a lead") << QByteArray("a\xff") << 2;
    }
    void complete_prefix()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, complete);
        QCOMPARE(tessary::complete_utf8_prefix(bytes), complete);
    }
};

QTEST_APPLESS_MAIN(TestUtf8)
#include "tst_utf8.moc"
