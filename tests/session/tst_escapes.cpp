// Escapes in typed text, bytes written back as text, received bytes as matchable text, and
// reply templates with captured groups.

#include "session/escapes.h"
#include "tessary/error.h"
#include "tessary/utf8.h"

#include <QRegularExpression>
#include <QtTest>

using tandrel::EscapeResult;

namespace {

// Holds half of a surrogate pair on its own, as in the rows for lone surrogates; such a unit has
// no UTF-8 form.
QString lone(char16_t unit) { return QString(QChar(unit)); }

// A code above U+FFFF becomes two QChars here, U+1F600 for instance, so size() is 2 for what the
// position rows count as one character.
QString from_ucs4(char32_t code) { return QString::fromUcs4(&code, 1); }

// The character a valid UTF-8 sequence stands for must be written as an escape.
bool written_as_escape(char32_t code)
{
    // Restates the rule apart from escape_bytes, so both must change together: C0 controls, DEL,
    // C1 controls and the backslash. U+00A0 lies just past the range and stays as it is.
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == '\\';
}

// A tiny deterministic generator: the same bytes on every run.
class Bytes {
public:
    // Gives 0 to max_length bytes, both ends included, so max_length must not be negative. One
    // step sets the length and one more each byte; what a call returns thus depends on all calls
    // before it on the same object.
    QByteArray next(int max_length)
    {
        QByteArray bytes;
        // The first step from the seed gives 87628868; with max_length 12 that is taken modulo 13,
        // so the first array has 2 bytes.
        const int length = static_cast<int>(step() % static_cast<quint32>(max_length + 1));
        for (int i = 0; i < length; ++i) {
            // Mostly bytes that make or break UTF-8 sequences.
            static constexpr unsigned char INTERESTING[] = {
                0x00, 0x09, 0x0A, 0x0D, 0x1B, 0x5C, 0x7F, 0x80, 0x85, 0x9F, 0xA0, 0xBF,
                0xC0, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 'a',  'x'};
            // One step serves twice: the two lowest bits choose the branch and the bits from 8 up
            // give the value, so choice and value do not share bits. Those two lowest bits repeat
            // every four steps, so one step in four takes an arbitrary byte and the other three
            // take one from the table.
            const quint32 r = step();
            bytes += r % 4 == 0 ? static_cast<char>(r >> 8)
                                : static_cast<char>(INTERESTING[(r >> 8) % sizeof INTERESTING]);
        }
        return bytes;
    }

private:
    // Unsigned arithmetic wraps modulo 2^32, which keeps the sequence the same on every platform.
    quint32 step() { return state_ = state_ * 1664525u + 1013904223u; }
    // Every new object starts here, so a test's bytes do not depend on which tests ran before it.
    quint32 state_ = 12345;
};

} // namespace

// Qt Test runs each private slot as a test; a slot whose name ends in _data fills the table for
// the slot without that ending, which then runs once per row. QFETCH finds a column by name and
// type, so a renamed column or variable must change in both. A helper that is not a test has to
// stay out of the slots section.
class TestEscapes : public QObject {
    Q_OBJECT

private slots:
    void interprets_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << "" << QByteArray();
        QTest::newRow("plain") << "PING 42" << QByteArray("PING 42");
        QTest::newRow("\\r") << "\\r" << QByteArray("\r");
        QTest::newRow("\\n") << "\\n" << QByteArray("\n");
        QTest::newRow("\\t") << "\\t" << QByteArray("\t");
        // The length is given because a QByteArray built from a bare literal ends at the first NUL
        // and would be empty here.
        QTest::newRow("\\0") << "\\0" << QByteArray("\0", 1);
        QTest::newRow("\\\\") << "\\\\" << QByteArray("\\");
        QTest::newRow("\\x lower case") << "\\x4a\\xff" << QByteArray("J\xFF");
        QTest::newRow("\\x upper case") << "\\x4A\\xFF" << QByteArray("J\xFF");
        QTest::newRow("\\x mixed case") << "\\xaB" << QByteArray("\xAB");
        QTest::newRow("\\x00") << "\\x00" << QByteArray("\0", 1);
        QTest::newRow("NUL in the middle") << "a\\0b" << QByteArray("a\0b", 3);
        // The expected literal is split because C++ would read "\012" as a single octal escape, a
        // line feed. The text gives three bytes: \0 takes no digits after it.
        QTest::newRow("\\0 then digits") << "\\012"
                                         << QByteArray("\0"
                                                       "12",
                                                       3);
        // \x41 is A, and the 4 that follows is plain text.
        QTest::newRow("\\x takes two digits only") << "\\x414" << QByteArray("A4");
        // Reading goes from left to right: the first two characters make one backslash, so x41 is
        // no longer behind an escape and stays as three letters.
        QTest::newRow("escaped backslash before x") << "\\\\x41" << QByteArray("\\x41");
        QTest::newRow("line end") << "PING 42\\r\\n" << QByteArray("PING 42\r\n");
        QTest::newRow("non-ASCII")
            << QString::fromUtf8("\xC3\xA9\xE2\x82\xAC") << QByteArray("\xC3\xA9\xE2\x82\xAC");
        QTest::newRow("outside the BMP") << from_ucs4(U'\U0001F600') + "\\n"
                                         << QByteArray("\xF0\x9F\x98\x80\n");
        // The literal is split before the a, which is a hex digit and would otherwise be taken
        // into \xBF.
        QTest::newRow("byte-order mark kept") << QString(QChar(0xFEFF)) + "a"
                                              << QByteArray("\xEF\xBB\xBF"
                                                            "a");
        // Nothing but the backslash is special in typed text; a raw TAB or DEL passes through as
        // its own byte.
        QTest::newRow("raw control characters as they are")
            << QString::fromLatin1("\x01\t\x7F", 3) << QByteArray("\x01\t\x7F");
        QTest::newRow("NUL character") << QString(QChar(0)) << QByteArray("\0", 1);
    }

    void interprets()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        const EscapeResult result = tandrel::interpret_escapes(text);
        // QVERIFY2 leaves the test when there are no bytes, so the dereference below is reached
        // with a value present.
        QVERIFY2(result.bytes.has_value(), qPrintable(result.reason));
        QCOMPARE(*result.bytes, bytes);
        // Positions count from 1, which leaves 0 to mean that there was no fault.
        QCOMPARE(result.position, 0);
        QVERIFY(result.reason.isEmpty());
    }

    // The position counts characters from 1; a pair of surrogates is one character. The first
    // fault in reading order is the one told.
    void refuses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown letter") << "\\q" << 1 << "\\q is not an escape";
        QTest::newRow("unknown letter later") << "ab\\q" << 3 << "\\q is not an escape";
        QTest::newRow("upper-case escape") << "\\R" << 1 << "\\R is not an escape";
        QTest::newRow("group outside a reply") << "\\1" << 1 << "\\1 is not an escape";
        // The position is that of the backslash itself, after the three letters.
        QTest::newRow("backslash at the end")
            << "abc\\" << 4 << "\\ at the end: write \\\\ for a backslash";
        QTest::newRow("only a backslash")
            << "\\" << 1 << "\\ at the end: write \\\\ for a backslash";
        // The first two backslashes pair up as one; the third has nothing after it.
        QTest::newRow("odd backslashes at the end")
            << "\\\\\\" << 3 << "\\ at the end: write \\\\ for a backslash";
        QTest::newRow("\\x at the end") << "\\x" << 1 << "\\x needs two hex digits";
        // The reason quotes the digit that was found, so \x4 and a bare \x read differently.
        QTest::newRow("\\x one digit at the end") << "\\x4" << 1 << "\\x4 needs two hex digits";
        QTest::newRow("\\x one digit") << "\\x4z" << 1 << "\\x4 needs two hex digits";
        QTest::newRow("\\x no digit") << "\\xg1" << 1 << "\\x needs two hex digits";
        // \r and \n take two characters each, so \x4 starts at 5. The fault is placed at the start
        // of the escape, not where the digit is missing.
        QTest::newRow("after other escapes") << "\\r\\n\\x4" << 5 << "\\x4 needs two hex digits";
        QTest::newRow("after a hex escape") << "\\x41\\q" << 5 << "\\q is not an escape";
        // The é is two bytes in UTF-8 but one character, so the backslash after it is at 2.
        QTest::newRow("after non-ASCII")
            << QString::fromUtf8("\xC3\xA9\\q") << 2 << "\\q is not an escape";
        QTest::newRow("after a surrogate pair")
            << from_ucs4(U'\U0001F600') + "\\q" << 2 << "\\q is not an escape";
        // The reason has to quote both halves of the pair; cutting after one unit would leave a
        // lone surrogate in the message.
        QTest::newRow("before a surrogate pair")
            << "\\" + from_ucs4(U'\U0001F600') << 1
            << "\\" + from_ucs4(U'\U0001F600') + " is not an escape";
        // A blank or a control would not be seen in the message, so it is named by its code point.
        QTest::newRow("before a blank") << "a\\ b" << 2 << "\\ before U+0020 is not an escape";
        QTest::newRow("before a control")
            << QString("\\\x01") << 1 << "\\ before U+0001 is not an escape";
        // The unfinished \x at 3 is a fault too, but reading stops at the \q before it.
        QTest::newRow("first fault wins") << "\\q\\x" << 1 << "\\q is not an escape";
        // A lone surrogate is refused even with no backslash near it, as no UTF-8 bytes stand for
        // it.
        QTest::newRow("lone high surrogate")
            << "a" + lone(0xD800) + "b" << 2 << "U+D800 is a lone surrogate, not a character";
        QTest::newRow("lone low surrogate at the end")
            << "ab" + lone(0xDC00) << 3 << "U+DC00 is a lone surrogate, not a character";
        // Here the escape is at fault, not the surrogate: the position is the backslash at 1, and
        // the wording is that for a character that cannot be shown.
        QTest::newRow("backslash before a lone surrogate")
            << "\\" + lone(0xDFFF) << 1 << "\\ before U+DFFF is not an escape";
    }

    void refuses()
    {
        QFETCH(QString, text);
        QFETCH(int, position);
        QFETCH(QString, reason);
        const EscapeResult result = tandrel::interpret_escapes(text);
        QVERIFY(!result.bytes.has_value());
        QCOMPARE(result.reason, reason);
        QCOMPARE(result.position, position);
    }

    // Each row is checked in both directions, so a text must be the very form escape_bytes writes.
    // "\x0A" could not stand here for a line feed: it reads back well, but \n is what gets
    // written.
    void escapes_bytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("plain") << QByteArray("PONG 42") << "PONG 42";
        QTest::newRow("backslash") << QByteArray("a\\b") << "a\\\\b";
        QTest::newRow("named controls") << QByteArray("\r\n\t\0", 4) << "\\r\\n\\t\\0";
        QTest::newRow("other C0 controls") << QByteArray("\x01\x1B\x1F") << "\\x01\\x1B\\x1F";
        QTest::newRow("DEL") << QByteArray("\x7F") << "\\x7F";
        // These are valid UTF-8 for U+0080, U+0085 and U+009F, yet each byte gets an escape of its
        // own, because \x names a byte and not a character: \x85 alone would read back as one byte
        // instead of two.
        QTest::newRow("C1 controls as their bytes")
            << QByteArray("\xC2\x80\xC2\x85\xC2\x9F") << "\\xC2\\x80\\xC2\\x85\\xC2\\x9F";
        QTest::newRow("no-break space stays") << QByteArray("\xC2\xA0") << QString(QChar(0xA0));
        QTest::newRow("non-ASCII stays")
            << QByteArray("\xC3\xA9\xE2\x82\xAC") << QString::fromUtf8("\xC3\xA9\xE2\x82\xAC");
        QTest::newRow("outside the BMP stays")
            << QByteArray("\xF0\x9F\x98\x80") << from_ucs4(U'\U0001F600');
        QTest::newRow("highest code point stays")
            << QByteArray("\xF4\x8F\xBF\xBF") << from_ucs4(U'\U0010FFFF');
        QTest::newRow("byte-order mark stays") << QByteArray("\xEF\xBB\xBF"
                                                             "a")
                                               << QString(QChar(0xFEFF)) + "a";
        QTest::newRow("invalid byte") << QByteArray("PONG \xFF") << "PONG \\xFF";
        QTest::newRow("lone continuation") << QByteArray("\x80") << "\\x80";
        // Each byte of a sequence that is cut off gets its own escape, and what follows it, as the
        // z in the next row, is kept.
        QTest::newRow("truncated at the end") << QByteArray("a\xE2\x82") << "a\\xE2\\x82";
        QTest::newRow("truncated in the middle") << QByteArray("\xE2\x82z") << "\\xE2\\x82z";
        // Decoded loosely these two bytes would be a slash; the strict rules refuse a form longer
        // than needed, so they are written as bytes.
        QTest::newRow("overlong") << QByteArray("\xC0\xAF") << "\\xC0\\xAF";
        QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF") << "\\xE0\\x80\\xAF";
        // The bytes would stand for U+D800, which UTF-8 does not allow.
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << "\\xED\\xA0\\x80";
        // This would be U+110000, one past the highest code point in the row that stays.
        QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << "\\xF4\\x90\\x80\\x80";
        QTest::newRow("F5 and above") << QByteArray("\xF5\xFE") << "\\xF5\\xFE";
        QTest::newRow("NUL in the middle") << QByteArray("a\0b", 3) << "a\\0b";
        QTest::newRow("mixed") << QByteArray("ok \xC3\xA9\xFF\r\n")
                               << QString::fromUtf8("ok \xC3\xA9\\xFF\\r\\n");
    }

    void escapes_bytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(tandrel::escape_bytes(bytes), text);
        QCOMPARE(*tandrel::interpret_escapes(text).bytes, bytes);
    }

    // Every byte value alone, between letters, and every pair of byte values: the text reads
    // back as the same bytes, holds no line break, and keeps a valid sequence as its character
    // exactly when tessary's strict decoder accepts it.
    void round_trips_every_byte_and_pair()
    {
        for (int first = 0; first < 256; ++first) {
            const QByteArray one(1, static_cast<char>(first));
            // The same byte is tried at both ends of the data and with a letter on either side, so
            // a lead byte is cut off once by the end and once by the z.
            for (const QByteArray &bytes : {one, "a" + one + "z"})
                QCOMPARE(*tandrel::interpret_escapes(tandrel::escape_bytes(bytes)).bytes, bytes);
            // Pairs reach the two-byte sequences only; longer ones come up in the generated bytes.
            for (int second = 0; second < 256; ++second) {
                const QByteArray bytes = one + static_cast<char>(second);
                const QString text = tandrel::escape_bytes(bytes);
                // Unlike visible_text, escape_bytes keeps its text on one line whatever the bytes
                // are.
                QVERIFY(!text.contains('\n') && !text.contains('\r'));
                const std::optional<QByteArray> back = tandrel::interpret_escapes(text).bytes;
                // The loops have no row names, so the failure gives the bytes in hex to tell which
                // pair it was.
                if (!back || *back != bytes)
                    QFAIL(qPrintable("no round trip for " + bytes.toHex()));
                check_against_strict_decoder(bytes, text);
            }
        }
    }

    void round_trips_generated_bytes()
    {
        Bytes generator;
        // Arrays of up to 12 bytes leave room for three- and four-byte sequences, whole or broken,
        // next to one another.
        for (int i = 0; i < 20000; ++i) {
            const QByteArray bytes = generator.next(12);
            const std::optional<QByteArray> back =
                tandrel::interpret_escapes(tandrel::escape_bytes(bytes)).bytes;
            if (!back || *back != bytes)
                QFAIL(qPrintable("no round trip for " + bytes.toHex()));
        }
    }

    // Only bytes that are not UTF-8 are rewritten here; controls and backslashes stay, so that a
    // pattern meets them as they came. The text is therefore not reversible: \xFF may be one byte
    // received or four characters received, which is why expand_reply can be given the bytes as
    // well.
    void matchable_text_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("plain") << QByteArray("PONG 42") << "PONG 42";
        // Both lengths are needed, since the NUL in the middle would end either literal early.
        QTest::newRow("controls stay")
            << QByteArray("a\r\n\0\x01\x7F", 6) << QString::fromLatin1("a\r\n\0\x01\x7F", 6);
        QTest::newRow("backslash stays") << QByteArray("a\\b") << "a\\b";
        QTest::newRow("C1 control stays") << QByteArray("\xC2\x85") << QString(QChar(0x85));
        QTest::newRow("non-ASCII") << QByteArray("\xC3\xA9") << QString(QChar(0xE9));
        QTest::newRow("byte-order mark stays") << QByteArray("\xEF\xBB\xBF"
                                                             "a")
                                               << QString(QChar(0xFEFF)) + "a";
        QTest::newRow("invalid byte") << QByteArray("PONG \xFF") << "PONG \\xFF";
        QTest::newRow("upper-case hex") << QByteArray("\xab") << "\\xAB";
        // The lead byte C3 lacks its continuation; it alone is replaced, and the parenthesis
        // stays.
        QTest::newRow("truncated sequence") << QByteArray("\xC3(") << "\\xC3(";
        QTest::newRow("surrogate") << QByteArray("\xED\xB0\x80") << "\\xED\\xB0\\x80";
    }

    void matchable_text()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(tandrel::matchable_text(bytes), text);
    }

    void visible_text_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("plain") << QByteArray("PONG 42") << "PONG 42";
        // The line feed gives three characters, the visible \n and then a real break, while the CR
        // is shown without one.
        QTest::newRow("CR LF: both shown, the line still breaks")
            << QByteArray("PING\r\nOK") << "PING\\r\\n\nOK";
        QTest::newRow("C0 controls and DEL")
            << QByteArray("\0\x01\t\x1B\x1F\x7F", 6) << "\\0\\x01\\t\\x1B\\x1F\\x7F";
        QTest::newRow("C1 control as its bytes") << QByteArray("\xC2\x85") << "\\xC2\\x85";
        QTest::newRow("non-ASCII stays") << QByteArray("\xC3\xA9") << QString(QChar(0xE9));
        QTest::newRow("invalid bytes in place") << QByteArray("a\xFF\xC3(b") << "a\\xFF\\xC3(b";
        // The five bytes a, \, x, F, F come out with a doubled backslash, whereas a followed by
        // the single byte FF gives a\xFF.
        QTest::newRow("backslash escaped, so nothing reads two ways")
            << QByteArray("a\\xFF") << "a\\\\xFF";
    }

    void visible_text()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(tandrel::visible_text(bytes), text);
    }

    // Each byte value alone shows as something without a control character (but the line
    // break after \n), and the text reads back as that byte.
    void every_byte_is_visible_and_reads_back()
    {
        for (int value = 0; value < 256; ++value) {
            const QByteArray byte(1, char(value));
            QString text = tandrel::visible_text(byte);
            // Only 0x0A has the break at its end. It is cut off below, as interpret_escapes would
            // otherwise return a second line feed for it.
            const QString line_break = value == '\n' ? QStringLiteral("\n") : QString();
            QVERIFY2(text.endsWith(line_break), qPrintable(QString::number(value)));
            text.chop(line_break.size());
            for (const QChar c : text)
                QVERIFY2(c.unicode() >= 0x20 && c.unicode() != 0x7F,
                         qPrintable(QString::number(value)));
            // A refused text gives an empty array, which can never equal the one byte expected, so
            // a refusal fails the comparison too.
            QCOMPARE(tandrel::interpret_escapes(text).bytes.value_or(QByteArray()), byte);
        }
    }

    // The result is an offset in bytes from 0, not a position in characters from 1 as for escapes.
    // With nothing invalid it is the size: 1 + 2 + 4 = 7 in the second row.
    void first_invalid_utf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("at");
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("valid") << QByteArray("a\xC3\xA9\xF0\x9F\x98\x80") << 7;
        QTest::newRow("invalid first") << QByteArray("\xFF"
                                                     "a")
                                       << 0;
        QTest::newRow("after valid") << QByteArray("ab\xC3\xA9\x80") << 4;
        // The offset is where the broken sequence starts, not the end of the data where it turns
        // out to be incomplete.
        QTest::newRow("truncated at the end") << QByteArray("ab\xE2\x82") << 2;
        QTest::newRow("overlong") << QByteArray("a\xC1\xBF") << 1;
        QTest::newRow("NUL is valid") << QByteArray("\0\0", 2) << 2;
    }

    void first_invalid_utf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, at);
        QCOMPARE(tandrel::first_invalid_utf8(bytes), at);
    }

    // Replies: the subject is matched by the pattern and the reply expanded for the match.
    void replies_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("no group") << "PING"
                                  << "PING"
                                  << "PONG\\r\\n"
                                  << QByteArray("PONG\r\n");
        // The pattern is matched as a search, and the reply holds just what the template says:
        // PING is not carried over, and 42 comes from group 1.
        QTest::newRow("one group") << "^PING (\\d+)"
                                   << "PING 42"
                                   << "PONG \\1\\r\\n"
                                   << QByteArray("PONG 42\r\n");
        QTest::newRow("groups swapped") << "(\\w+) (\\w+)"
                                        << "ab cd"
                                        << "\\2 \\1" << QByteArray("cd ab");
        QTest::newRow("group twice") << "(x+)"
                                     << "xx"
                                     << "\\1-\\1" << QByteArray("xx-xx");
        // The second branch matches, so group 1 took no part; it expands to nothing instead of
        // making the reply fail.
        QTest::newRow("unmatched group gives nothing") << "(a)|(b)"
                                                       << "b"
                                                       << "[\\1][\\2]" << QByteArray("[][b]");
        QTest::newRow("empty group") << "a(b*)c"
                                     << "ac"
                                     << "<\\1>" << QByteArray("<>");
        // A reference is one digit, so \9\1 is group 9 followed by group 1.
        QTest::newRow("ninth group") << "(1)(2)(3)(4)(5)(6)(7)(8)(9)"
                                     << "123456789"
                                     << "\\9\\1" << QByteArray("91");
        QTest::newRow("\\0 is NUL, not the match") << "(x)"
                                                   << "x"
                                                   << "\\0\\1" << QByteArray("\0x", 2);
        // The pair of backslashes is read first, which leaves the 1 as a plain digit and no
        // reference to a group.
        QTest::newRow("escaped backslash before a digit") << "(x)"
                                                          << "x"
                                                          << "\\\\1" << QByteArray("\\1");
        QTest::newRow("group as UTF-8") << "(\\S+)" << QString::fromUtf8("\xC3\xA9\xE2\x82\xAC")
                                        << "<\\1>" << QByteArray("<\xC3\xA9\xE2\x82\xAC>");
        QTest::newRow("escapes around a group") << "ID=(\\d+)"
                                                << "ID=7"
                                                << "\\x02\\1\\x03"
                                                << QByteArray("\x02"
                                                              "7\x03");
    }

    void replies()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, subject);
        QFETCH(QString, reply);
        QFETCH(QByteArray, bytes);
        const QRegularExpression regex(pattern);
        // Checked before captureCount() is used, which is -1 for a pattern that is not valid.
        QVERIFY(regex.isValid());
        tandrel::EscapeResult error;
        // The group count goes in at parsing, so a reference to a group the pattern lacks is
        // refused here; expand_reply has no way to report one.
        const auto parsed = tandrel::parse_reply(reply, regex.captureCount(), &error);
        QVERIFY2(parsed.has_value(), qPrintable(error.reason));
        QCOMPARE(error.position, 0);
        const QRegularExpressionMatch match = regex.match(subject);
        QVERIFY(match.hasMatch());
        QCOMPARE(tandrel::expand_reply(*parsed, match), bytes);
        // Parsed once, expanded many times.
        QCOMPARE(tandrel::expand_reply(*parsed, match), bytes);
        // Valid UTF-8 received gives the same bytes through the received-bytes form.
        QCOMPARE(tandrel::expand_reply(*parsed, match, subject.toUtf8()), bytes);
    }

    void refused_replies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("groups");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("reason");
        // The position is that of the reference, after "ok" and a blank.
        QTest::newRow("group beyond the count")
            << "ok \\3" << 2 << 4 << "\\3 names no group: the pattern has 2";
        QTest::newRow("one group") << "\\2" << 1 << 1 << "\\2 names no group: the pattern has 1";
        QTest::newRow("no group at all")
            << "\\1" << 0 << 1 << "\\1 names no group: the pattern has none";
        // This is the count QRegularExpression gives for an invalid pattern; the reason must say
        // none and not print -1.
        QTest::newRow("a count below zero is none")
            << "\\1" << -1 << 1 << "\\1 names no group: the pattern has none";
        // \1 is a good reference of two characters, so the fault is found at 3.
        QTest::newRow("not an escape") << "\\1\\q" << 1 << 3 << "\\q is not an escape";
        QTest::newRow("\\x one digit") << "\\x4" << 9 << 1 << "\\x4 needs two hex digits";
        QTest::newRow("backslash at the end")
            << "PONG\\" << 1 << 5 << "\\ at the end: write \\\\ for a backslash";
    }

    void refused_replies()
    {
        QFETCH(QString, reply);
        QFETCH(int, groups);
        QFETCH(int, position);
        QFETCH(QString, reason);
        tandrel::EscapeResult error;
        QVERIFY(!tandrel::parse_reply(reply, groups, &error).has_value());
        QVERIFY(!error.bytes.has_value());
        QCOMPARE(error.reason, reason);
        QCOMPARE(error.position, position);
        // The error pointer may be null: the reply is refused just the same, without the reason.
        QVERIFY(!tandrel::parse_reply(reply, groups, nullptr).has_value());
    }

    void reply_clears_an_earlier_error()
    {
        // The struct starts with an old fault, so the checks show that a success resets it and a
        // caller may use one struct for many calls.
        tandrel::EscapeResult error{std::nullopt, 3, "stale"};
        QVERIFY(tandrel::parse_reply("ok", 0, &error).has_value());
        QCOMPARE(error.position, 0);
        QVERIFY(error.reason.isEmpty());
    }

    // A group over received bytes that are not UTF-8 sends those bytes back, not the four
    // characters that stood for each one in the matched text.
    void groups_give_received_bytes_data()
    {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("reply");
        // from_bytes is the reply when expand_reply is given the received bytes, from_text when it
        // has the match alone.
        QTest::addColumn<QByteArray>("from_bytes");
        QTest::addColumn<QByteArray>("from_text");
        QTest::newRow("invalid bytes in a group")
            << QByteArray("ID \xFF\x01\r\n") << "^ID ([^\\r]+)"
            << "ACK \\1" << QByteArray("ACK \xFF\x01") << QByteArray("ACK \\xFF\x01");
        QTest::newRow("group between invalid bytes")
            << QByteArray("\xFE"
                          "ab\xFF")
            << "\\\\xFE(.*)\\\\xFF"
            << "<\\1>" << QByteArray("<ab>") << QByteArray("<ab>");
        QTest::newRow("non-ASCII and invalid")
            << QByteArray("\xC3\xA9\xC3") << "(.+)"
            << "\\1" << QByteArray("\xC3\xA9\xC3") << QByteArray("\xC3\xA9\\xC3");
        // The group takes the first F of \xFF, which is no whole byte, so its text is sent
        // instead.
        QTest::newRow("group inside the stand-in falls back to its text")
            << QByteArray("\xFF") << "\\\\x(F)F"
            << "\\1" << QByteArray("F") << QByteArray("F");
        QTest::newRow("group ending inside the stand-in")
            << QByteArray("a\xFF") << "(a\\\\x)"
            << "\\1" << QByteArray("a\\x") << QByteArray("a\\x");
        // The dot takes both UTF-16 units of the pair, which map back to four bytes; the stray 80
        // after them is outside the group.
        QTest::newRow("surrogate pair in a group")
            << QByteArray("\xF0\x9F\x98\x80\x80") << "^(.)"
            << "\\1" << QByteArray("\xF0\x9F\x98\x80") << QByteArray("\xF0\x9F\x98\x80");
        QTest::newRow("unmatched group") << QByteArray("\xFF") << "(a)?\\\\xFF"
                                         << "[\\1]" << QByteArray("[]") << QByteArray("[]");
    }

    void groups_give_received_bytes()
    {
        QFETCH(QByteArray, received);
        QFETCH(QString, pattern);
        QFETCH(QString, reply);
        QFETCH(QByteArray, from_bytes);
        QFETCH(QByteArray, from_text);
        const QRegularExpression regex(pattern);
        QVERIFY2(regex.isValid(), qPrintable(regex.errorString()));
        const auto parsed = tandrel::parse_reply(reply, regex.captureCount(), nullptr);
        QVERIFY(parsed.has_value());
        // The match has to be made on matchable_text of the same bytes that go to expand_reply, as
        // its offsets are what ties a group to them.
        const QRegularExpressionMatch match = regex.match(tandrel::matchable_text(received));
        QVERIFY(match.hasMatch());
        QCOMPARE(tandrel::expand_reply(*parsed, match, received), from_bytes);
        QCOMPARE(tandrel::expand_reply(*parsed, match), from_text);
    }

    // Whatever the received bytes, a group over all of them gives them back exactly.
    void whole_group_echoes_any_bytes()
    {
        // The generated bytes contain line feeds, which a dot does not match by default: "a\nb"
        // would then not match at all, and "a\n" would lose its last byte, since $ also matches
        // before a final line feed.
        const QRegularExpression regex("^(.*)$", QRegularExpression::DotMatchesEverythingOption);
        const auto echo = tandrel::parse_reply("\\1", 1, nullptr);
        QVERIFY(echo.has_value());
        Bytes generator;
        for (int i = 0; i < 5000; ++i) {
            const QByteArray bytes = generator.next(16);
            const auto match = regex.match(tandrel::matchable_text(bytes));
            // Arrays of length 0 come up as well; they match with an empty group and must echo as
            // nothing.
            QVERIFY(match.hasMatch());
            if (tandrel::expand_reply(*echo, match, bytes) != bytes)
                QFAIL(qPrintable("not echoed: " + bytes.toHex()));
        }
    }

private:
    // Compares escape_bytes with a decoder that shares none of its rules for writing. QFAIL
    // returns from this function and not from the loops that call it, so the remaining pairs are
    // still tried.
    static void check_against_strict_decoder(const QByteArray &bytes, const QString &text)
    {
        bool valid = true;
        QString decoded;
        try {
            decoded = tessary::decode_utf8_strict(bytes);
        } catch (const tessary::DecodeError &) {
            valid = false;
        }
        // Code points and not QChars, so that a surrogate pair would be judged as one character.
        const QVector<uint> codes = decoded.toUcs4();
        // True when the bytes are valid and no character needs an escape. C2 A0 qualifies; C2 85
        // is valid but a control, and FF is not valid.
        const bool plain = valid && std::none_of(codes.begin(), codes.end(), [](uint code) {
                               return written_as_escape(code);
                           });
        // Both directions are tested: a plain text must equal the decoded one, and any other must
        // differ from it. For invalid bytes decoded is still empty, which no written text of a
        // pair equals.
        if (plain != (text == decoded))
            QFAIL(qPrintable("escape_bytes disagrees with the strict decoder on " + bytes.toHex()));
        // The check above would accept any other text for invalid bytes; this one also asks that a
        // byte escape appears in it.
        if (!valid && !text.contains("\\x"))
            QFAIL(qPrintable("invalid UTF-8 written without \\x: " + bytes.toHex()));
    }
};

// Runs the tests without an application object; nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestEscapes)
#include "tst_escapes.moc"
