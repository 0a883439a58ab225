// Reading a serial port's settings as the operator types them: the character format in its
// short form, the bit rate, the flow control's word; and how the settings read back.

#include "tessary/serialsettings.h"

#include <QtTest>

using tessary::SerialSettings;
using Parity = SerialSettings::Parity;
using Flow = SerialSettings::Flow;

// Runs typed text through the reading functions and compares the result, including what must stay
// untouched on a refusal. Each slot ending in _data fills a table, and Qt Test calls the slot of
// the same name once per row, where QFETCH finds columns by name; names and types must agree on
// both sides. The flow words are few enough to be looped over without a table. Parity and
// std::optional<int> are made known as metatypes because table columns of those types need it.
Q_DECLARE_METATYPE(SerialSettings::Parity)
Q_DECLARE_METATYPE(std::optional<int>)

class TestSerialSettings : public QObject {
    Q_OBJECT

private slots:
    void framing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("read");
        QTest::addColumn<int>("data_bits");
        QTest::addColumn<Parity>("parity");
        QTest::addColumn<int>("stop_bits");
        // The defaults serve the refused rows: framing() returns before it fetches the last three
        // columns, but a row has to fill every column of its table all the same.
        const auto row = [](const char *name, const char *text, bool read, int data_bits = 0,
                            Parity parity = Parity::None, int stop_bits = 0) {
            QTest::newRow(name) << QString::fromUtf8(text) << read << data_bits << parity
                                << stop_bits;
        };
        row("8N1", "8N1", true, 8, Parity::None, 1);
        row("7E1", "7E1", true, 7, Parity::Even, 1);
        row("8O2", "8O2", true, 8, Parity::Odd, 2);
        row("5 data bits, space", "5S1", true, 5, Parity::Space, 1);
        row("6 data bits, mark", "6M2", true, 6, Parity::Mark, 2);
        row("small letter", "7e1", true, 7, Parity::Even, 1);
        // 4 and 9 lie just outside the 5 to 8 data bits that are taken; 0 and 3 stop bits do the
        // same around 1 and 2.
        row("4 data bits", "4N1", false);
        row("9 data bits", "9N1", false);
        row("no stop bits", "8N0", false);
        row("3 stop bits", "8N3", false);
        row("1.5 stop bits", "8N1.5", false);
        row("unknown parity", "8X1", false);
        row("too short", "8N", false);
        row("too long", "8N11", false);
        row("blank", " 8N1", false);
        row("empty", "", false);
        // The two bytes decode to one character, so this text is three characters long like 8N1
        // and its length cannot refuse it. Unicode counts it as a digit, so a test such as
        // QChar::isDigit() would let it in; only ASCII digits may pass.
        row("other script's digit", "\xd9\xa8N1", false); // ARABIC-INDIC DIGIT EIGHT
        // Letters whose Unicode upper case is S or I: found by fuzzing.
        row("long s",
            "8\xc5\xbf"
            "1",
            false); // LATIN SMALL LETTER LONG S
        // The literal is split before the 1 because a hex escape takes every hex digit that
        // follows: \xae1 would be read as one escape too large for a char.
        row("fullwidth letter",
            "8\xef\xbc\xae"
            "1",
            false); // FULLWIDTH LATIN CAPITAL N
    }
    void framing()
    {
        QFETCH(QString, text);
        QFETCH(bool, read);
        SerialSettings settings;
        // The starting values show a partial write. If "8N3" stored its 8 before the stop bits
        // were refused, data_bits would be 8 instead of 6 and the comparison below would fail.
        settings.data_bits = 6;
        settings.parity = Parity::Mark;
        settings.stop_bits = 2;
        const SerialSettings before = settings;
        QCOMPARE(tessary::read_framing(text, settings), read);
        if (!read) {
            QCOMPARE(settings, before); // left as it was
            return;
        }
        QFETCH(int, data_bits);
        QFETCH(Parity, parity);
        QFETCH(int, stop_bits);
        QCOMPARE(settings.data_bits, data_bits);
        QCOMPARE(settings.parity, parity);
        QCOMPARE(settings.stop_bits, stop_bits);
        // It reads back in its usual form: the parity's letter in capitals.
        QCOMPARE(tessary::framing_text(settings), text.toUpper());
    }

    void baud_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<int>>("baud");
        // An empty optional is what a refused text gives; there is no special number for it.
        const std::optional<int> refused;
        QTest::newRow("115200") << QStringLiteral("115200") << std::optional<int>(115200);
        QTest::newRow("slowest") << QStringLiteral("1") << std::optional<int>(1);
        QTest::newRow("a rate of its own")
            << QStringLiteral("250000") << std::optional<int>(250000);
        // Blanks around a rate are dropped, while framing refuses " 8N1" for its blank.
        QTest::newRow("blanks around") << QStringLiteral(" 9600 ") << std::optional<int>(9600);
        QTest::newRow("fastest") << QStringLiteral("12000000") << std::optional<int>(12000000);
        QTest::newRow("above the fastest") << QStringLiteral("12000001") << refused;
        // 99999999999 does not fit in a 32-bit int (at most 2147483647), so it must be refused
        // rather than wrapped into some rate within range.
        QTest::newRow("far above") << QStringLiteral("99999999999") << refused;
        QTest::newRow("zero") << QStringLiteral("0") << refused;
        // QString::toInt() accepts a leading plus, so a plain conversion with a range check would
        // let this one through.
        QTest::newRow("sign") << QStringLiteral("+9600") << refused;
        QTest::newRow("negative") << QStringLiteral("-9600") << refused;
        QTest::newRow("fraction") << QStringLiteral("9600.5") << refused;
        QTest::newRow("blank inside") << QStringLiteral("96 00") << refused;
        QTest::newRow("with unit") << QStringLiteral("9600bps") << refused;
        QTest::newRow("empty") << QString() << refused;
    }
    void baud()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<int>, baud);
        QCOMPARE(tessary::read_baud(text), baud);
    }

    void flow_words_read_back()
    {
        for (const Flow flow : {Flow::None, Flow::RtsCts, Flow::XonXoff})
            QCOMPARE(tessary::read_flow(tessary::flow_word(flow)), std::optional<Flow>(flow));
        QCOMPARE(tessary::flow_word(Flow::RtsCts), QStringLiteral("rtscts"));
        // The words are matched in small letters only, unlike the parity letter of a framing.
        QVERIFY(!tessary::read_flow(QStringLiteral("RTSCTS")));
        QVERIFY(!tessary::read_flow(QStringLiteral("hardware")));
    }

    void settings_text_data()
    {
        QTest::addColumn<QString>("framing");
        // The flow control goes through the table as an int and is cast back in the test, which
        // spares Flow a metatype declaration.
        QTest::addColumn<int>("flow");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "8N1" << int(Flow::None) << "9600 8N1";
        QTest::newRow("rts/cts") << "7E2" << int(Flow::RtsCts) << "9600 7E2, RTS/CTS";
        QTest::newRow("xon/xoff") << "8N1" << int(Flow::XonXoff) << "9600 8N1, XON/XOFF";
    }
    void settings_text()
    {
        QFETCH(QString, framing);
        QFETCH(int, flow);
        QFETCH(QString, text);
        SerialSettings settings;
        settings.baud = 9600;
        // The row's framing is set through read_framing, so a fault there stops the test here,
        // before the text is compared.
        QVERIFY(tessary::read_framing(framing, settings));
        settings.flow = Flow(flow);
        QCOMPARE(tessary::settings_text(settings), text);
    }

    void system_location_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("location");
        // Only a bare name gets /dev/ put before it. A text with a slash in it, absolute or
        // relative, comes back unchanged, so "./pty" still means the working directory.
        QTest::newRow("bare name") << "ttyUSB0"
                                   << "/dev/ttyUSB0";
        QTest::newRow("path") << "/dev/ttyACM1"
                              << "/dev/ttyACM1";
        QTest::newRow("relative path") << "./pty"
                                       << "./pty";
        QTest::newRow("parent path") << "../pty"
                                     << "../pty";
    }
    void system_location()
    {
        QFETCH(QString, port);
        QFETCH(QString, location);
        QCOMPARE(tessary::system_location(port), location);
    }
};

// No application object is created: the functions called here need no event loop.
QTEST_APPLESS_MAIN(TestSerialSettings)
#include "tst_serialsettings.moc"
