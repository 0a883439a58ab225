// Reading the send line as hex bytes: what is accepted, what is refused and why.

#include "session/hexparse.h"

#include <QtTest>

using tandrel::parse_hex_bytes;

// Checks parse_hex_bytes from both sides: texts that must become bytes and texts that must be
// turned down. Qt Test runs accepts() and refuses() once for each row their _data() functions
// supply, matching columns to QFETCH by name and type. An accepted text must give bytes and an
// empty reason; a refused one must give no bytes and exactly the expected reason, so rewording a
// message means changing its rows.
class TestHexParse : public QObject {
    Q_OBJECT

private slots:
    void accepts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("pairs with blanks") << "48 49 0d" << QByteArray("HI\r");
        QTest::newRow("upper case") << "48 49 0D" << QByteArray("HI\r");
        QTest::newRow("mixed case") << "fE Ff aB" << QByteArray("\xFE\xFF\xAB");
        QTest::newRow("no blanks") << "48490d" << QByteArray("HI\r");
        // The explicit length keeps the zero bytes; without it QByteArray would stop at the first
        // one and expect nothing.
        QTest::newRow("bytes 00 and FF") << "00 ff 00" << QByteArray("\x00\xFF\x00", 3);
        // The literal is split because a hex escape takes every hex digit after it: "\xFFAB" would
        // be read as one escape.
        QTest::newRow("groups of several pairs") << "0001 feff4142 0D0A"
                                                 << QByteArray("\x00\x01\xFE\xFF"
                                                               "AB\r\n",
                                                               8);
        QTest::newRow("blanks around and between") << " \t48  \t 49 " << QByteArray("HI");
        // Nothing to send is still a success: the optional holds an empty array.
        QTest::newRow("empty") << "" << QByteArray();
        QTest::newRow("blanks only") << "   " << QByteArray();
        QTest::newRow("all digits")
            << "0123456789abcdefABCDEF00"
            << QByteArray("\x01\x23\x45\x67\x89\xAB\xCD\xEF\xAB\xCD\xEF\x00", 12);
    }

    void accepts()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        const auto result = parse_hex_bytes(text);
        // Must come before the dereference below: on failure it leaves the function and prints the
        // parser's reason.
        QVERIFY2(result.bytes.has_value(), qPrintable(result.reason));
        QCOMPARE(*result.bytes, bytes);
        QVERIFY(result.reason.isEmpty());
    }

    // A refusal gives no bytes at all, and a reason that points at the fault.
    void refuses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("one digit")
            << "4"
            << "\"4\" at position 1 has an odd number of hex digits: a byte needs two";
        QTest::newRow("non-hex digit") << "4G"
                                       << "\"G\" at position 2 is not a hex digit";
        // Positions start at 1 and count blanks: two pairs and two blanks fill 1 to 6, so the
        // group starts at 7.
        QTest::newRow("odd group after good ones")
            << "48 49 0d4"
            << "\"0d4\" at position 7 has an odd number of hex digits: a byte needs two";
        QTest::newRow("pair split by a blank")
            << "4 8"
            << "\"4\" at position 1 has an odd number of hex digits: a byte needs two";
        QTest::newRow("0x prefix") << "0x48"
                                   << "\"x\" at position 2 is not a hex digit";
        QTest::newRow("comma separator") << "48,49"
                                         << "\",\" at position 3 is not a hex digit";
        // The first fault in reading order is the one told.
        QTest::newRow("odd group before a bad character")
            << "123 zz"
            << "\"123\" at position 1 has an odd number of hex digits: a byte needs two";
        QTest::newRow("bad character inside an odd group")
            << "12z 45"
            << "\"z\" at position 3 is not a hex digit";
        // U+0663 is a decimal digit to Unicode, so a check by QChar::isDigit() would let it
        // through.
        QTest::newRow("non-ASCII digit")
            << QString::fromUtf8("4\xD9\xA3")
            << QString::fromUtf8("\"\xD9\xA3\" at position 2 is not a hex digit");
        QTest::newRow("control character") << QString("48\x01"
                                                      "49")
                                           << "U+0001 at position 3 is not a hex digit";
        // This character takes two UTF-16 units in a QString; the reason must quote both, not half
        // a pair.
        QTest::newRow("character outside the BMP")
            << QString::fromUtf8("48\xF0\x9F\x98\x80")
            << QString::fromUtf8("\"\xF0\x9F\x98\x80\" at position 3 is not a hex digit");
        // 41 digits are odd, hence the refusal; the message quotes the first 16 and an ellipsis.
        QTest::newRow("long odd group is cut short")
            << QString(41, 'a')
            << '"' + QString(16, 'a') + QString::fromUtf8("\xE2\x80\xA6")
                + "\" at position 1 has an odd number of hex digits: a byte needs two";
    }

    void refuses()
    {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        const auto result = parse_hex_bytes(text);
        QVERIFY(!result.bytes.has_value());
        QCOMPARE(result.reason, reason);
    }
};

QTEST_APPLESS_MAIN(TestHexParse)
#include "tst_hexparse.moc"
