// The hand-written file of automatic answers and saved commands: what it accepts, every kind
// of malformed line with its number, and writing a file that reads back the same.

#include "session/answersfile.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using tandrel::AnswerRule;
using tandrel::AnswersFile;
using tandrel::AnswersFileReading;
using tandrel::DeviceProfile;
using tandrel::ProfileMode;
using tandrel::SavedCommand;

// Checks the answers file in both directions: parse_answers_file turns bytes into an AnswersFile
// or into one error with its line, and format_answers_file turns an AnswersFile back into bytes.
// Tables of rows drive the slots, and the round-trip slots chain the two functions, so a change to
// one side's escaping shows up against the other. read_answers_file is tried on real paths, for
// what it refuses before parsing. The helpers build the expected values that several tables share,
// and the metatype declarations let whole rules and files be table columns.
Q_DECLARE_METATYPE(tandrel::AnswerRule)
Q_DECLARE_METATYPE(tandrel::AnswersFile)

namespace QTest {
// QCOMPARE calls this to print both sides when two files differ; without it a failure would not
// show their contents. Qt Test frees the result with delete[], so it has to be a qstrdup copy: a
// pointer into the local text would dangle on return.
template <>
char *toString(const tandrel::AnswersFile &file)
{
    QByteArray text = "answers:";
    // Only a rule that is off is marked, so a difference in that flag alone is still visible in
    // the printout.
    for (const AnswerRule &rule : file.answers)
        text += " [" + rule.pattern.toUtf8() + " | " + rule.reply.toUtf8() + " | "
            + QByteArray::number(rule.delay_ms) + (rule.enabled ? "" : " | off") + "]";
    text += " commands:";
    for (const SavedCommand &command : file.commands)
        text += " [" + command.name.toUtf8() + " | " + command.text.toUtf8() + " | "
            + command.form.toUtf8() + " | " + command.ending.toUtf8() + "]";
    text += " profile:\n" + tandrel::format_profile(file.profile).toUtf8();
    return qstrdup(text.constData());
}
} // namespace QTest

namespace {

const QByteArray EXAMPLE = "# comments and blank lines are ignored\n"
                           "[answers]\n"
                           "^PING (\\d+)\tPONG \\1\\r\\n\t0\n"
                           "[commands]\n"
                           "Reset\tRESET\\r\\n\n";

// The rule leaves out its on/off flag and the command its form and ending, so those take the
// defaults of their types. Comparing with this value therefore also checks what the parser fills
// in for fields a line does not have.
AnswersFile example_file()
{
    return {{{"^PING (\\d+)", "PONG \\1\\r\\n", 0}}, {{"Reset", "RESET\\r\\n"}}};
}

// A bench set-up that sets every key a network connection takes.
DeviceProfile network_profile()
{
    // The keys of a serial port stay unset: the file refuses them for a network mode, so a profile
    // holding both could not be read back.
    DeviceProfile profile;
    profile.mode = ProfileMode::UdpServer;
    profile.local = "0.0.0.0:8000";
    profile.remote = ":";
    profile.line_ending = "\r\n";
    profile.reconnect = false;
    profile.timestamps = true;
    profile.show_sent = false;
    profile.control_characters = true;
    profile.hex = false;
    profile.scrollback = 2000;
    return profile;
}

DeviceProfile serial_profile()
{
    DeviceProfile profile;
    profile.mode = ProfileMode::Serial;
    // The path holds blanks on purpose: fields are separated by TABs alone, so blanks inside a
    // value must survive.
    profile.port = "/dev/serial/by-id/usb-FTDI A B";
    profile.baud = 9600;
    profile.framing = "7E2";
    profile.flow = tessary::SerialSettings::Flow::RtsCts;
    profile.line_ending = "";
    profile.reconnect = true;
    return profile;
}

// The file is taken by value and returned changed, so a table row can add a profile to a shared
// example within one expression.
AnswersFile with_profile(AnswersFile file, const DeviceProfile &profile)
{
    file.profile = profile;
    return file;
}

} // namespace

// The slots fall into pairs of table and test: what is read, what is refused, what is written and
// read back, and what a single rule or command is told is wrong with it. Qt Test runs the private
// slots in the order they are declared, and none relies on a file or value left by another.
class TestAnswersFile : public QObject {
    Q_OBJECT

private slots:
    void reads_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<AnswersFile>("file");
        QTest::newRow("the example") << EXAMPLE << example_file();
        QTest::newRow("empty") << QByteArray() << AnswersFile();
        QTest::newRow("sections only") << QByteArray("[answers]\n[commands]\n") << AnswersFile();
        // The copy is needed because replace() changes the array in place and EXAMPLE is const.
        // Only real line ends are replaced; the \r\n spelled out in the reply and the text is
        // backslashes and letters and stays as it is.
        QTest::newRow("CRLF") << QByteArray(EXAMPLE).replace("\n", "\r\n") << example_file();
        QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + EXAMPLE << example_file();
        QTest::newRow("no line end at the end") << EXAMPLE.chopped(1) << example_file();
        // The commented-out rule holds TABs, so a comment has to be recognised before the line is
        // split into fields. The last line is a lone # without a line end.
        QTest::newRow("comments and blank lines everywhere") << QByteArray(
            "\n   \n#x\n[answers]\n# ^OFF\tcommented out\t0\n\n"
            "^PING (\\d+)\tPONG \\1\\r\\n\t0\n  \r\n[commands]\n#\nReset\tRESET\\r\\n\n#")
                                                             << example_file();
        QTest::newRow("delay left out")
            << QByteArray("[answers]\nPING\tPONG\n") << AnswersFile{{{"PING", "PONG", 0}}, {}};
        // 86400000 ms is 24 * 60 * 60 * 1000, one day, and the longest delay taken. Leading zeros
        // are allowed and the number is decimal, so 007 is 7.
        QTest::newRow("delays") << QByteArray("[answers]\na\tb\t86400000\nc\td\t007\n")
                                << AnswersFile{{{"a", "b", 86400000}, {"c", "d", 7}}, {}};
        // A section may be opened again: its entries are added after the earlier ones, giving A
        // then B, and do not replace them.
        QTest::newRow("sections again")
            << QByteArray("[commands]\nA\ta\n[answers]\nx\ty\n[commands]\nB\tb\n")
            << AnswersFile{{{"x", "y", 0}}, {{"A", "a"}, {"B", "b"}}};
        QTest::newRow("section with blanks around")
            << QByteArray("  [answers]  \nx\ty\n") << AnswersFile{{{"x", "y", 0}}, {}};
        // The line starts with a bracket but has TABs, so it is an entry. The bracketed lines
        // refused as unknown or unclosed sections, "[macros]" and "[answers", have none.
        QTest::newRow("pattern starting with a bracket")
            << QByteArray("[answers]\n[0-9]+ OK]\tgot it\t5\n")
            << AnswersFile{{{"[0-9]+ OK]", "got it", 5}}, {}};
        // In the file the pattern is \\xFF\t\d with its backslashes spelled out. It is stored
        // exactly so, because the regular expression gives them their meaning; decoding them here
        // would change what it matches.
        QTest::newRow("pattern backslashes are its own")
            << QByteArray("[answers]\n\\\\xFF\\t\\d\t\\\\\n")
            << AnswersFile{{{"\\\\xFF\\t\\d", "\\\\", 0}}, {}};
        QTest::newRow("empty pattern and reply")
            << QByteArray("[answers]\n\t\t0\n") << AnswersFile{{{"", "", 0}}, {}};
        // Escapes are checked on reading but not decoded: \x02 stays four characters in the stored
        // text.
        QTest::newRow("texts stored as written")
            << QByteArray("[commands]\nBinary\t\\x02\\x00\\xff\\t\nEmpty\t\n")
            << AnswersFile{{}, {{"Binary", "\\x02\\x00\\xff\\t"}, {"Empty", ""}}};
        // Names and texts keep their outer blanks, since a blank may be part of what is sent. Keys
        // and values of a profile are trimmed instead.
        QTest::newRow("blanks inside fields are kept")
            << QByteArray("[commands]\n Reset all \t RESET \n")
            << AnswersFile{{}, {{" Reset all ", " RESET "}}};
        QTest::newRow("non-ASCII")
            << QByteArray("[answers]\n\xC3\xA9t\xC3\xA9 (\\w+)\t\xE2\x82\xAC\\1\t1\n"
                          "[commands]\n\xF0\x9F\x98\x80\t\xC3\xA9\n")
            << AnswersFile{
                   {{QString::fromUtf8("\xC3\xA9t\xC3\xA9 (\\w+)"),
                     QString::fromUtf8("\xE2\x82\xAC\\1"), 1}},
                   {{QString::fromUtf8("\xF0\x9F\x98\x80"), QString::fromUtf8("\xC3\xA9")}}};
        // Only a mark at the very start of the file is dropped. Further on it is the character
        // U+FEFF and belongs to the name.
        QTest::newRow("a byte-order mark inside is a character")
            << QByteArray("[commands]\n\xEF\xBB\xBFname\tx\n")
            << AnswersFile{{}, {{QString(QChar(0xFEFF)) + "name", "x"}}};
        QTest::newRow("rules on and off")
            << QByteArray("[answers]\na\tb\t0\ton\nc\td\t5\toff\n")
            << AnswersFile{{{"a", "b", 0, true}, {"c", "d", 5, false}}, {}};
        // Both fields are malformed, the pattern by its open parenthesis and the reply by \q.
        // Being off exempts the rule from these checks, so unfinished work can be kept; switched
        // on, the same line would refuse the file.
        QTest::newRow("a rule that is off may wait for its mending")
            << QByteArray("[answers]\n(unclosed\t\\q\t0\toff\n")
            << AnswersFile{{{"(unclosed", "\\q", 0, false}}, {}};
        QTest::newRow("commands with a form and an ending")
            << QByteArray("[commands]\nA\tSTATUS?\ttext\tconnect\nB\t02 41\thex\tcrlf\n"
                          "C\t\\x02\tescapes\tnone\n")
            << AnswersFile{{},
                           {{"A", "STATUS?", "text", "connect"},
                            {"B", "02 41", "hex", "crlf"},
                            {"C", "\\x02", "escapes", "none"}}};
        // An ending left out means none, not connect, even when the form is given.
        QTest::newRow("a form without an ending has none")
            << QByteArray("[commands]\nA\tx\ttext\n")
            << AnswersFile{{}, {{"A", "x", "text", "none"}}};
        // Here [view] comes before [connection] and local after remote. The blanks around " local
        // ", " 2000" and "on " are dropped, unlike those in a command's name.
        QTest::newRow("a profile written by hand, in any order, blanks around its words")
            << QByteArray("[view]\r\nscrollback\t 2000\r\ncontrol characters\ton\r\n"
                          "timestamps\ton \r\nhex\toff\r\nshow sent data\toff\r\n"
                          "[connection]\r\n# a comment\r\nline ending\tcrlf\r\n"
                          "remote\t:\r\n local \t0.0.0.0:8000\r\nmode\tudp-listen\r\n"
                          "reconnect\toff\r\n")
            << with_profile(AnswersFile(), network_profile());
        // The plus binds tighter than <<, so the example is joined to the profile's lines before
        // the row gets them. The framing is written 7e2 and expected as 7E2: it is stored in its
        // usual form.
        QTest::newRow("a serial profile beside answers and commands")
            << QByteArray("[connection]\nmode\tserial\nport\t/dev/serial/by-id/usb-FTDI A B\n"
                          "baud\t9600\nframing\t7e2\nflow\trtscts\nline ending\tnone\n"
                          "reconnect\ton\n")
                + EXAMPLE
            << with_profile(example_file(), serial_profile());
        // The lambda is called on the spot to build a file with one profile key set. The empty
        // [view] section must not set anything.
        QTest::newRow("a profile that sets little leaves the rest unset")
            << QByteArray("[connection]\nline ending\tlf\n[view]\n") << [] {
                   AnswersFile file;
                   file.profile.line_ending = "\n";
                   return file;
               }();
        // A backslash at the start of a name is removed only before # or another backslash: \#1
        // gives #1 and \\2 gives \2, while \z stays \z. This lets a name start with # without its
        // line being taken for a comment.
        QTest::newRow("a name written with a backslash before it")
            << QByteArray("[commands]\n\\#1\tx\n\\\\2\ty\n\\z\tz\n")
            << AnswersFile{{}, {{"#1", "x"}, {"\\2", "y"}, {"\\z", "z"}}};
    }

    void reads()
    {
        QFETCH(QByteArray, content);
        QFETCH(AnswersFile, file);
        const AnswersFileReading reading = tandrel::parse_answers_file(content);
        QCOMPARE(reading.error, QString());
        QCOMPARE(reading.error_line, 0);
        // A failed check leaves the slot at once, so the dereference below is reached only when
        // there is a file.
        QVERIFY(reading.file.has_value());
        QCOMPARE(*reading.file, file);
    }

    // No partial file: one malformed line refuses the whole of it.
    void refuses_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("error");
        // %1 is filled with the number of fields found, which is one more than the TABs in the
        // line.
        const QString answer_fields = "an answer needs 2 to 4 fields separated by TABs (pattern, "
                                      "reply, delay, on or off), not %1";
        const QString command_fields = "a command needs 2 to 4 fields separated by TABs (name, "
                                       "text, form, ending), not %1";
        const QString not_a_delay = "\"%1\" is not a delay: whole milliseconds from 0 to 86400000";
        QTest::newRow("entry before any section")
            << QByteArray("# x\nReset\tRESET\n[commands]\n") << 2
            << "an entry outside a section: start with [answers] or [commands]";
        QTest::newRow("line without TAB before any section")
            << QByteArray("hello\n") << 1
            << "an entry outside a section: start with [answers] or [commands]";
        QTest::newRow("unknown section") << QByteArray("[answers]\n[macros]\n") << 2
                                         << "\"[macros]\" is not a section: the sections are "
                                            "[answers], [commands], [connection] and [view]";
        QTest::newRow("section in capitals") << QByteArray("[Answers]\n") << 1
                                             << "\"[Answers]\" is not a section: the sections are "
                                                "[answers], [commands], [connection] and [view]";
        QTest::newRow("unclosed section") << QByteArray("[answers\n") << 1
                                          << "\"[answers\" is not a section: the sections are "
                                             "[answers], [commands], [connection] and [view]";
        QTest::newRow("answer with one field")
            << QByteArray("[answers]\nPING\n") << 2 << answer_fields.arg(1);
        QTest::newRow("answer with five fields")
            << QByteArray("[answers]\na\tb\t0\toff\tx\n") << 2 << answer_fields.arg(5);
        QTest::newRow("neither on nor off")
            << QByteArray("[answers]\na\tb\t0\tyes\n") << 2 << "\"yes\" is neither on nor off";
        QTest::newRow("a rule that is on must answer")
            << QByteArray("[answers]\n(a\tb\t0\ton\n") << 2
            << "invalid pattern: missing closing parenthesis at character 3";
        QTest::newRow("command with one field")
            << QByteArray("[commands]\nReset\n") << 2 << command_fields.arg(1);
        QTest::newRow("command with five fields")
            << QByteArray("[commands]\nReset\tRESET\ttext\tcr\tx\n") << 2 << command_fields.arg(5);
        QTest::newRow("unknown form") << QByteArray("[commands]\nReset\tRESET\t0\n") << 2
                                      << "\"0\" is not a form: text, hex, escapes";
        // An empty field is not the same as one left out: only a missing form takes the default.
        QTest::newRow("empty form") << QByteArray("[commands]\nReset\tRESET\t\tcr\n") << 2
                                    << "\"\" is not a form: text, hex, escapes";
        QTest::newRow("unknown ending") << QByteArray("[commands]\nReset\tRESET\ttext\tCRLF\n") << 2
                                        << "\"CRLF\" is not an ending: connect, none, cr, lf, crlf";
        // The byte is counted in the decoded text, from 1: a, b, then the byte that \xFF stands
        // for is the third. Text commands must be valid UTF-8 once decoded; the escapes form takes
        // such a byte.
        QTest::newRow("a text command that is not UTF-8")
            << QByteArray("[commands]\nA\tab\\xFF\ttext\tnone\n") << 2
            << "text: byte 3 is not UTF-8 in a text command";
        QTest::newRow("a hex command that is not hex")
            << QByteArray("[commands]\nA\t4G\thex\tnone\n") << 2
            << "text: \"G\" at position 2 is not a hex digit";
        // Positions count from 1, and a missing closing parenthesis is noticed at the end: "(a"
        // has 2 characters, so the error is at 3, one past the last.
        QTest::newRow("invalid pattern") << QByteArray("[answers]\n(a\tb\n") << 2
                                         << "invalid pattern: missing closing parenthesis at "
                                            "character 3";
        // The first character takes two UTF-16 units in a QString, so the regular expression's own
        // offset has to be converted. Counted in whole characters the parenthesis is the second;
        // counted in units it would be the third.
        QTest::newRow("invalid pattern after a surrogate pair")
            << QByteArray("[answers]\n\xF0\x9F\x98\x80)a\tb\n") << 2
            << "invalid pattern: unmatched closing parenthesis at character 2";
        QTest::newRow("malformed reply") << QByteArray("[answers]\na\tok\\q\n") << 2
                                         << "reply, character 3: \\q is not an escape";
        QTest::newRow("reply names a missing group")
            << QByteArray("[answers]\n(a)\t\\2\n") << 2
            << "reply, character 1: \\2 names no group: the pattern has 1";
        // (?:a) groups without capturing, so the pattern offers no group and even \1 names
        // nothing.
        QTest::newRow("non-capturing group is no group")
            << QByteArray("[answers]\n(?:a)\t\\1\n") << 2
            << "reply, character 1: \\1 names no group: the pattern has none";
        QTest::newRow("malformed text") << QByteArray("[commands]\nX\tA\\x4\n") << 2
                                        << "text, character 2: \\x4 needs two hex digits";
        // A reply can name groups because it has a pattern beside it; a command has none, so \1 is
        // just an unknown escape.
        QTest::newRow("groups are not escapes in a text")
            << QByteArray("[commands]\nX\t\\1\n") << 2 << "text, character 1: \\1 is not an escape";
        QTest::newRow("command without a name")
            << QByteArray("[commands]\n\tRESET\n") << 2 << "a command needs a name";
        QTest::newRow("command with a blank name")
            << QByteArray("[commands]\n  \tRESET\n") << 2 << "a command needs a name";
        QTest::newRow("negative delay")
            << QByteArray("[answers]\na\tb\t-1\n") << 2 << not_a_delay.arg("-1");
        // One millisecond above the longest delay, the pair to the accepted 86400000.
        QTest::newRow("delay too long")
            << QByteArray("[answers]\na\tb\t86400001\n") << 2 << not_a_delay.arg("86400001");
        QTest::newRow("delay not a number")
            << QByteArray("[answers]\na\tb\tsoon\n") << 2 << not_a_delay.arg("soon");
        QTest::newRow("empty delay")
            << QByteArray("[answers]\na\tb\t\n") << 2 << not_a_delay.arg("");
        QTest::newRow("delay with a blank")
            << QByteArray("[answers]\na\tb\t 5\n") << 2 << not_a_delay.arg(" 5");
        // Digits only: number conversions usually accept a leading plus or blank, so these rows
        // hold the check to be stricter than that.
        QTest::newRow("delay with a sign")
            << QByteArray("[answers]\na\tb\t+5\n") << 2 << not_a_delay.arg("+5");
        // Twenty nines exceed even an unsigned 64-bit integer. The overflow has to end in the same
        // message as any other bad delay, with the text quoted whole.
        QTest::newRow("huge delay") << QByteArray("[answers]\na\tb\t99999999999999999999\n") << 2
                                    << not_a_delay.arg("99999999999999999999");
        QTest::newRow("not UTF-8")
            << QByteArray("[commands]\nA\ta\nB\t\xFF\n") << 3 << "not UTF-8: byte 0xFF";
        // 0xC0 0xAF is a two-byte spelling of the slash, which UTF-8 allows only as one byte. A
        // lenient decoder would hide it, so the error names the first byte of the sequence.
        QTest::newRow("overlong UTF-8")
            << QByteArray("[commands]\nB\t\xC0\xAF\n") << 2 << "not UTF-8: byte 0xC0";
        // The length is passed because the bytes include zeros: without it the array would end at
        // the first of them and the rest of the UTF-16 text would be lost.
        QTest::newRow("UTF-16") << QByteArray("\xFF\xFE[\0a\0", 6) << 1 << "not UTF-8: byte 0xFF";
        QTest::newRow("carriage return inside a line")
            << QByteArray("[commands]\nA\ta\rb\n") << 2
            << "a carriage return inside the line: write \\r in a reply or text";
        // One carriage return before the line feed belongs to the line end. Here the second is
        // taken for that and the first is left inside the line, which is refused.
        QTest::newRow("two carriage returns at the end")
            << QByteArray("[commands]\r\nA\ta\r\r\n") << 2
            << "a carriage return inside the line: write \\r in a reply or text";
        QTest::newRow("line numbers after a byte-order mark and CRLF")
            << QByteArray("\xEF\xBB\xBF# x\r\n[answers]\r\n\r\na\tb\r\n(\tb\r\n") << 5
            << "invalid pattern: missing closing parenthesis at character 2";
        const QString connection_keys = "\"%1\" is not a key of [connection]: mode, local, remote, "
                                        "port, baud, framing, flow, line ending, reconnect";
        QTest::newRow("profile: a key without its value")
            << QByteArray("[connection]\nmode\n") << 2
            << "a line of [connection] is a key and its value separated by one TAB, not 1 fields";
        QTest::newRow("profile: a key with two values")
            << QByteArray("[view]\nhex\ton\toff\n") << 2
            << "a line of [view] is a key and its value separated by one TAB, not 3 fields";
        QTest::newRow("profile: an unknown key")
            << QByteArray("[connection]\nspeed\t9600\n") << 2 << connection_keys.arg("speed");
        // hex is a key of [view] only; each of the two sections has its own set of keys.
        QTest::newRow("profile: a view's key in [connection]")
            << QByteArray("[connection]\nhex\ton\n") << 2 << connection_keys.arg("hex");
        QTest::newRow("profile: a key twice")
            << QByteArray("[connection]\nmode\ttcp\nmode\tudp\n") << 3 << "\"mode\" is given twice";
        QTest::newRow("profile: an unknown mode")
            << QByteArray("[connection]\nmode\tTCP Client\n") << 2
            << "\"TCP Client\" is not a mode: tcp, tcp-listen, udp, udp-listen, serial";
        QTest::newRow("profile: an endpoint without its colon")
            << QByteArray("[connection]\nmode\ttcp\nremote\t10.0.0.5\n") << 3
            << "\"10.0.0.5\" is not HOST:PORT";
        QTest::newRow("profile: a port that is not a number")
            << QByteArray("[connection]\nremote\t10.0.0.5:http\n") << 2
            << "\"10.0.0.5:http\" is not HOST:PORT";
        // No mode is given either, yet the bad value is what gets reported. A value that cannot be
        // read takes precedence over a key that does not fit the mode.
        QTest::newRow("profile: baud 0") << QByteArray("[connection]\nbaud\t0\n") << 2
                                         << "\"0\" is not a baud rate: 1 to 12000000";
        QTest::newRow("profile: framing") << QByteArray("[connection]\nframing\t9N1\n") << 2
                                          << "\"9N1\" is not a framing: 5-8 data bits, parity N, "
                                             "E, O, S or M, 1 or 2 stop bits, as in 8N1";
        QTest::newRow("profile: flow") << QByteArray("[connection]\nflow\thardware\n") << 2
                                       << "\"hardware\" is not a flow control: none, rtscts, "
                                          "xonxoff";
        // The line ending of a profile is one of four words; escapes spelled out as in a reply are
        // not decoded here.
        QTest::newRow("profile: line ending")
            << QByteArray("[connection]\nline ending\t\\r\\n\n") << 2
            << "\"\\r\\n\" is not a line ending: cr, lf, crlf, none";
        QTest::newRow("profile: reconnect")
            << QByteArray("[connection]\nreconnect\tyes\n") << 2 << "\"yes\" is neither on nor off";
        QTest::newRow("profile: a view switched neither on nor off")
            << QByteArray("[view]\ntimestamps\t1\n") << 2 << "\"1\" is neither on nor off";
        QTest::newRow("profile: scrollback too large")
            << QByteArray("[view]\nscrollback\t100001\n") << 2
            << "\"100001\" is not a number of lines: 1 to 100000";
        QTest::newRow("profile: mode serial without its port")
            << QByteArray("[connection]\nbaud\t9600\nmode\tserial\n") << 3
            << "mode serial needs the port's path";
        QTest::newRow("profile: a serial key for a network mode")
            << QByteArray("[connection]\nmode\ttcp\nbaud\t9600\n") << 3
            << "\"baud\" is not for mode tcp";
        // The key stands before the mode that rules it out, and the error still names the key's
        // line, 2. The fit of keys and mode can only be judged once the mode is known, so each
        // key's line has to be remembered until then.
        QTest::newRow("profile: an endpoint for a serial port")
            << QByteArray("[connection]\nremote\t:1\nmode\tserial\nport\tx\n") << 2
            << "\"remote\" is not for mode serial";
        QTest::newRow("profile: a serial key without a mode")
            << QByteArray("[connection]\nport\t/dev/ttyS0\n") << 2 << "\"port\" needs a mode";
        // The extra line falls in the [commands] section that the example left open, so it is
        // judged as a command with one field. The good entries above it are given up with it.
        QTest::newRow("good lines before do not make a partial file") << EXAMPLE + "oops\n"
                                                                      << 6 << command_fields.arg(1);
    }

    void refuses()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, line);
        QFETCH(QString, error);
        const AnswersFileReading reading = tandrel::parse_answers_file(content);
        // A refusal is told by the missing file; the error and its line then say why.
        QVERIFY(!reading.file.has_value());
        QCOMPARE(reading.error, error);
        QCOMPARE(reading.error_line, line);
    }

    void writes_the_example()
    {
        const QByteArray written = tandrel::format_answers_file(example_file());
        // The leading line feed means that something comes before [answers], which the next check
        // shows to be a comment. The sections must follow each other directly, with the delay
        // written out even when it is 0.
        QVERIFY(written.contains("\n[answers]\n^PING (\\d+)\tPONG \\1\\r\\n\t0\n"
                                 "[commands]\nReset\tRESET\\r\\n\n"));
        QVERIFY(written.startsWith('#'));
        QVERIFY(written.endsWith('\n'));
    }

    // What the file reads back is what was written, for every kind of field it can hold.
    void round_trips_data()
    {
        QTest::addColumn<AnswersFile>("file");
        QTest::newRow("empty") << AnswersFile();
        QTest::newRow("the example") << example_file();
        // Order matters and duplicates count: the pattern ^A twice and the name a twice must all
        // come back, neither sorted nor merged.
        QTest::newRow("several, in order")
            << AnswersFile{{{"^A", "1", 0}, {"^B", "2", 86400000}, {"^A", "3", 5}},
                           {{"z", "last"}, {"a", "first"}, {"a", "same name"}}};
        // Fields that look like the file's own syntax: a name that reads as a section, # inside
        // and at the start, a byte-order mark as a name, raw control characters. The last two
        // names begin with backslashes: written unchanged, \#2 would read back as #2 and \\3 as
        // \3, so the writer has to protect the first backslash.
        QTest::newRow("edge contents") << AnswersFile{
            {{"", "", 0},
             {"[x]", "\\\\", 1},
             {" ", " ", 0},
             {"(a)(b)", "\\2\\1\\0\\x00", 2},
             {"a#b", "#not a comment", 0},
             {QString::fromUtf8("\xF0\x9F\x98\x80 (.)"), QString::fromUtf8("\xC3\xA9\\1"), 3}},
            {{"[commands]", "x"},
             {"x # y", "#"},
             {QString(QChar(0xFEFF)), "\\t"},
             {"ctl\x01", "raw\x1B"},
             {"#1", "a"},
             {"\\#2", "b"},
             {"\\\\3", "c"}}};
        // The second rule could not be read if it were on, so losing its off mark in writing would
        // refuse the whole file rather than change one flag.
        QTest::newRow("rules off, one that cannot answer yet")
            << AnswersFile{{{"a", "b", 1, false}, {"(", "\\q", 0, false}, {"c", "d", 2, true}}, {}};
        QTest::newRow("a network profile") << with_profile(example_file(), network_profile());
        QTest::newRow("a serial profile") << with_profile(AnswersFile(), serial_profile());
        QTest::newRow("commands with forms and endings")
            << AnswersFile{{},
                           {{"T", "a\\\\b \\t", "text", "connect"},
                            {"H", "02 41", "hex", "lf"},
                            {"E", "\\x02", "escapes", "cr"},
                            {"N", "", "text", "none"}}};
    }

    void round_trips()
    {
        QFETCH(AnswersFile, file);
        const QByteArray written = tandrel::format_answers_file(file);
        const AnswersFileReading reading = tandrel::parse_answers_file(written);
        // When the written bytes are refused, the message gives the parser's line and reason; the
        // dereference below would otherwise have nothing to read.
        QVERIFY2(reading.file.has_value(),
                 qPrintable(QString::number(reading.error_line) + ": " + reading.error));
        QCOMPARE(*reading.file, file);
    }

    // A file of rules that are on and commands of the escapes form without an ending is what
    // an earlier version wrote and reads: the new fields are written only where needed.
    void writes_new_fields_only_where_needed()
    {
        const QByteArray plain = tandrel::format_answers_file(example_file());
        // Two TABs separate pattern, reply and delay, the most a plain rule needs. A third would
        // mean the on/off field was written although the rule is on.
        for (const QByteArray &line : plain.split('\n'))
            QVERIFY2(line.count('\t') <= 2, line.constData());
        // A rule that is off, and a command whose form and ending differ from the defaults, do
        // need their extra fields.
        const QByteArray written = tandrel::format_answers_file(
            {{{"a", "b", 3, false}}, {{"A", "STATUS?", "text", "connect"}}});
        QVERIFY(written.contains("\na\tb\t3\toff\n"));
        QVERIFY(written.contains("\nA\tSTATUS?\ttext\tconnect\n"));
    }

    // Hostile files are refused before they are read whole, and nothing waits on them.
    void reads_a_file_within_its_bound_data()
    {
        QTest::addColumn<QString>("path"); // @DIR@ the test's folder, @FIFO@ a pipe in it
        // A size of -1 makes no file: the path is then something that exists already, or nothing
        // at all.
        QTest::addColumn<qint64>("size");  // a file of this size is made at path, from comments
        QTest::addColumn<QString>("error");
        const qint64 bound = tandrel::MAX_ANSWERS_FILE_BYTES;
        const QString too_large = "it is larger than 4 MiB (4194304 bytes), the most an answers "
                                  "file may hold";
        // An empty error stands for a file that must be read without complaint.
        QTest::newRow("empty") << "@DIR@/empty" << qint64(0) << "";
        QTest::newRow("at the bound") << "@DIR@/at" << bound << "";
        QTest::newRow("over it") << "@DIR@/over" << bound + 1 << too_large;
        // 64 times the bound is 256 MiB. It is refused like the file one byte over, without its
        // contents being needed.
        QTest::newRow("far over it") << "@DIR@/far" << 64 * bound << too_large;
        // /dev/zero never ends and has no useful size, so a check of the size alone would not stop
        // the reading.
        QTest::newRow("a device") << "/dev/zero" << qint64(-1)
                                  << "it is not a file but a device, a pipe or a socket";
        // Opening a pipe for reading normally waits until someone writes to it. Without a look at
        // what the path is first, this row would hang instead of failing.
        QTest::newRow("a pipe with no writer")
            << "@FIFO@" << qint64(-1) << "it is not a file but a device, a pipe or a socket";
        QTest::newRow("a folder") << "@DIR@" << qint64(-1) << "it is a folder, not a file";
        // This is the system's own wording for the error, passed on as it is.
        QTest::newRow("missing") << "@DIR@/missing" << qint64(-1) << "No such file or directory";
    }

    void reads_a_file_within_its_bound()
    {
        QFETCH(QString, path);
        QFETCH(qint64, size);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        // The pipe is made in every row, though only one names it, and goes with the folder when
        // dir is destroyed.
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // path is this row's own copy, so the placeholders can be replaced in it without touching
        // the table.
        path.replace(QStringLiteral("@DIR@"), dir.path()).replace(QStringLiteral("@FIFO@"), fifo);
        if (size > tandrel::MAX_ANSWERS_FILE_BYTES) {
            QFile file(path); // sparse: its size alone refuses it
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(size));
        } else if (size >= 0) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Comment lines, then a rule at the very end.
            const QByteArray rule = "[answers]\nPING\tPONG\n";
            // Each filler line is 64 bytes: two for the # and blank, 61 letters and the line end.
            const QByteArray line = "# " + QByteArray(61, 'x') + '\n';
            if (size >= rule.size()) {
                // The last filler line is cut to fit. At the bound 4194304 - 20 bytes are to be
                // filled: 65535 full lines leave 44, written as a #, 42 blanks and a line end. The
                // empty file is too small for the rule and gets nothing.
                for (qint64 left = size - rule.size(); left > 0; left -= line.size())
                    file.write(left >= line.size() ? line
                                                   : "#" + QByteArray(int(left) - 2, ' ') + '\n');
                file.write(rule);
            }
            file.close();
            // Confirms that the filling came out at the exact size; one byte off would test the
            // wrong side of the bound.
            QCOMPARE(QFileInfo(path).size(), size);
        }
        const AnswersFileReading reading = tandrel::read_answers_file(path);
        QCOMPARE(reading.error, error);
        // The line stays 0 also for a refusal, because these errors concern the file as a whole.
        QCOMPARE(reading.error_line, 0);
        QCOMPARE(reading.file.has_value(), error.isEmpty());
        // The only rule is in the last bytes, so finding it shows that a file at the bound was
        // read to its end and not cut short.
        if (size > 0 && error.isEmpty())
            QCOMPARE(reading.file->answers.size(), 1);
    }

    // Fields the file cannot hold as they are still take one line each, and mean the same.
    void writes_unholdable_fields_as_escapes_data()
    {
        QTest::addColumn<AnswersFile>("file");
        QTest::addColumn<AnswersFile>("read_back");
        // A real TAB would start a new field and a line feed a new line, so they are written as
        // \t, \r and \n. The reply that comes back holds the escapes instead of the characters,
        // which is why this table has a separate column for it.
        QTest::newRow("TAB, CR and LF in a reply") << AnswersFile{{{"a", "x\ty\r\n", 0}}, {}}
                                                   << AnswersFile{{{"a", "x\\ty\\r\\n", 0}}, {}};
        QTest::newRow("TAB, CR and LF in a text")
            << AnswersFile{{}, {{"A", "\t\r\n"}}} << AnswersFile{{}, {{"A", "\\t\\r\\n"}}};
        QTest::newRow("TAB in a pattern")
            << AnswersFile{{{"a\tb", "x", 0}}, {}} << AnswersFile{{{"a\\tb", "x", 0}}, {}};
        // The pattern is a, backslash, TAB, b, two backslashes, line feed. The TAB already has a
        // backslash before it, and adding \t would give \\t, a literal backslash and a t; so the
        // pair becomes \x{09}. The line feed follows a complete pair of backslashes, so a plain \n
        // is right there.
        QTest::newRow("escaped TAB in a pattern")
            << AnswersFile{{{"a\\\tb\\\\\n", "x", 0}}, {}}
            << AnswersFile{{{"a\\x{09}b\\\\\\n", "x", 0}}, {}};
        // The backslash stays in the pattern, where \# matches a plain #. In a name it would be
        // taken off again on reading.
        QTest::newRow("pattern starting with #")
            << AnswersFile{{{"#5", "x", 0}}, {}} << AnswersFile{{{"\\#5", "x", 0}}, {}};
        // With #, a name comes back as it was, but the TAB returns as a backslash and a t: apart
        // from its first backslash, a name is not decoded.
        QTest::newRow("name starting with # and holding a TAB")
            << AnswersFile{{}, {{"#1\tb", "x"}}} << AnswersFile{{}, {{"#1\\tb", "x"}}};
    }

    void writes_unholdable_fields_as_escapes()
    {
        QFETCH(AnswersFile, file);
        QFETCH(AnswersFile, read_back);
        const QByteArray written = tandrel::format_answers_file(file);
        const AnswersFileReading reading = tandrel::parse_answers_file(written);
        QVERIFY2(reading.file.has_value(), qPrintable(reading.error));
        QCOMPARE(*reading.file, read_back);
    }

    // A pattern written with escapes in place of control characters matches the same text.
    void escaped_pattern_matches_the_same()
    {
        // Holds both cases at once: a bare TAB, one with a backslash before it, and a line feed.
        // The stored pattern will differ in its characters, so it is compared by what it matches.
        const QString pattern = "a\t(b)\\\t\n";
        const QString subject = "a\tb\t\n";
        const AnswersFileReading reading =
            tandrel::parse_answers_file(tandrel::format_answers_file({{{pattern, "\\1", 0}}, {}}));
        QVERIFY(reading.file.has_value());
        const QRegularExpression read_back(reading.file->answers[0].pattern);
        // The original pattern is tried first; if it did not match the subject, the comparison
        // after it would say nothing about the escaping.
        QVERIFY(QRegularExpression(pattern).match(subject).hasMatch());
        // Comparing the whole match with the subject rules out a pattern that matches only part of
        // it.
        QCOMPARE(read_back.match(subject).captured(0), subject);
    }

    void rule_and_command_problems_data()
    {
        QTest::addColumn<AnswerRule>("rule");
        QTest::addColumn<QString>("problem");
        QTest::newRow("fine") << AnswerRule{"^PING (\\d+)", "PONG \\1", 10} << "";
        QTest::newRow("pattern") << AnswerRule{"a[", "x", 0}
                                 << "invalid pattern: missing terminating ] for character class "
                                    "at character 3";
        // The reply is a single backslash with nothing after it, so no escape can be completed.
        QTest::newRow("reply") << AnswerRule{"a", "\\", 0}
                               << "reply, character 1: \\ at the end: write \\\\ for a backslash";
        // These two hold the delay as a number, so the message gives the value and the range
        // instead of quoting a field as the parser does.
        QTest::newRow("delay below zero")
            << AnswerRule{"a", "x", -1} << "a delay of -1 ms is not within 0 to 86400000";
        QTest::newRow("delay too long") << AnswerRule{"a", "x", 86400001}
                                        << "a delay of 86400001 ms is not within 0 to 86400000";
        QTest::newRow("a rule switched off has no problem") << AnswerRule{"a", "x", 0, false} << "";
    }

    void rule_and_command_problems()
    {
        QFETCH(AnswerRule, rule);
        QFETCH(QString, problem);
        // An empty string means the rule can be used. The texts for pattern and reply are worded
        // as in a refused file, so a rule set up elsewhere is told the same.
        QCOMPARE(tandrel::answer_rule_problem(rule), problem);
    }

    // Commands given as name and text alone take the default form, in which escapes are checked;
    // that is why \z is refused here.
    void command_problems()
    {
        QCOMPARE(tandrel::saved_command_problem({"Reset", "RESET\\r\\n"}), QString());
        QCOMPARE(tandrel::saved_command_problem({"", "x"}), QString("a command needs a name"));
        QCOMPARE(tandrel::saved_command_problem({" \t", "x"}), QString("a command needs a name"));
        QCOMPARE(tandrel::saved_command_problem({"A", "\\z"}),
                 QString("text, character 1: \\z is not an escape"));
        // An ending left out is fine, as the first check shows, but one given as empty is not a
        // known word.
        QCOMPARE(tandrel::saved_command_problem({"A", "x", "text", ""}),
                 QString("\"\" is not an ending: connect, none, cr, lf, crlf"));
    }
};

// Runs without an application object; parsing, formatting and the reading of files here need no
// event loop.
QTEST_APPLESS_MAIN(TestAnswersFile)
#include "tst_answersfile.moc"
