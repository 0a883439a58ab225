// The command line of tandrel-cli: argument lists and the options they give, or the one error
// they are refused with; -h and -v; and options printed back as arguments.

#include "cli/cliargs.h"
#include "tandrel/version.h"

#include <QtTest>

#include <string>
#include <vector>

using tandrel::cli::CliOptions;
using tandrel::cli::CliParseResult;
using tandrel::cli::Eol;
using tandrel::cli::FlowControl;
using tandrel::cli::HostPort;
using tandrel::cli::Mode;
using tandrel::cli::Parity;
using tandrel::cli::ScriptStep;
using Kind = ScriptStep::Kind;

// QTest::addColumn and QFETCH carry a column's value in a QVariant, which needs the type declared
// to Qt's meta-type system. The macro specializes a Qt template, so it has to stand at global
// scope, outside the unnamed namespace, and before the first addColumn<CliOptions>.
Q_DECLARE_METATYPE(CliOptions)

namespace {

// The parser is handed this name separately, and the expected texts are built from the same
// constant, so the usage lines and the "tandrel-cli: error: " prefix cannot drift apart from what
// the tests compare with.
const std::string PROG = "tandrel-cli";

// The conversion encodes each argument as UTF-8. A QString cannot carry stray bytes such as 0xff
// unchanged, which is why bytes() builds its argument vector from QByteArray instead of using this
// helper.
std::vector<std::string> arguments(const QStringList &list)
{
    std::vector<std::string> args;
    for (const QString &arg : list)
        args.push_back(arg.toStdString());
    return args;
}

// The list starts with the first real argument: unlike argv, it holds no program name, which goes
// in as the second parameter.
CliParseResult parse(const QStringList &list)
{
    return tandrel::cli::parse_cli_args(arguments(list), PROG);
}

// The mode is left as CliOptions sets it by itself. The rows using this helper alone give tcp on
// the command line, so they also pin down that the default mode equals the one tcp selects.
CliOptions client(const std::string &host, int port)
{
    CliOptions options;
    options.endpoint = HostPort{host, port};
    return options;
}

CliOptions with_mode(Mode mode, const std::string &host, int port)
{
    CliOptions options = client(host, port);
    options.mode = mode;
    return options;
}

// Baud rate, framing and flow control keep their defaults here. A row that names no setting
// therefore checks that the parser leaves those defaults alone.
CliOptions serial(const std::string &port)
{
    CliOptions options;
    options.mode = Mode::Serial;
    options.serial.port = port;
    return options;
}

// A step keeps the argument as it was typed beside the bytes it stands for: "48 49 0d" goes with
// "HI\r". Expect steps have no bytes, so they use the empty default. The text is kept so that
// to_arguments can be compared after a round trip.
ScriptStep step(Kind kind, const std::string &argument, const QByteArray &bytes = {})
{
    return ScriptStep{kind, argument, bytes, {}};
}

// A step on a serial port's lines, or a pause: value is 1 for on, 0 for off, or the ms.
ScriptStep timed_step(Kind kind, const std::string &argument, qint64 value)
{
    // The values are given by position, so the two empty braces hold the places of the bytes and
    // the member after them, and the number lands in the fifth. For "--pause 100" the step holds
    // both the text "100" and the number 100.
    return ScriptStep{kind, argument, {}, {}, value};
}

// Meant for failure messages alone: the arguments are joined with blanks and without quotes, so
// "-s PING 42" no longer shows where one argument ends. The round-trip checks pass the vector from
// to_arguments straight to the parser instead.
QString shown(const CliOptions &options)
{
    QStringList args;
    for (const std::string &arg : tandrel::cli::to_arguments(options))
        args << QString::fromStdString(arg);
    return args.join(QLatin1Char(' '));
}

} // namespace

// Tables of command lines checked against the parser without starting the program. Qt Test runs a
// slot once for each row that the slot of the same name ending in _data has added, so a new case
// is normally one more row. Accepted lines are compared as whole CliOptions and parsed again from
// their printed form; refused ones are compared by their full error text. The help text is checked
// without a table.
class TestCliArgs : public QObject {
    Q_OBJECT

private slots:
    // Streaming o into a row copies it as it is at that moment. Many blocks go on changing the
    // same o for the next row, so what an earlier row set is still expected later unless it is
    // reset; moving or removing a row means checking the assignments around it.
    void accepted_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<CliOptions>("expected");

        QTest::newRow("a client and nothing else")
            << QStringList{"tcp", "127.0.0.1:8234"} << client("127.0.0.1", 8234);
        {
            // Sends, hex sends and expects share one list in command-line order, whichever
            // spelling was used. The hex text decodes as 0x48 'H', 0x49 'I' and 0x0d carriage
            // return, giving the bytes "HI\r".
            CliOptions o = client("dev.example", 23);
            o.steps = {step(Kind::Send, "PING 42", "PING 42"), step(Kind::Expect, "PONG \\d+"),
                       step(Kind::SendHex, "48 49 0d", "HI\r"), step(Kind::Expect, "OK")};
            QTest::newRow("steps keep their order")
                << QStringList{"-s",       "PING 42",  "-x", "PONG \\d+", "--send-hex",
                               "48 49 0d", "--expect", "OK", "tcp",       "dev.example:23"}
                << o;
            // The mode and the endpoint are the two arguments that belong to no option, wherever
            // they stand. The expected options are the same o as above, so spreading the steps
            // around them must not change their order.
            QTest::newRow("options among and after the mode")
                << QStringList{"-s",         "PING 42",  "tcp", "-x", "PONG \\d+", "dev.example:23",
                               "--send-hex", "48 49 0d", "-x",  "OK"}
                << o;
        }
        {
            // Time-outs are typed in seconds and kept in whole milliseconds: 0.5 becomes 500. The
            // four spellings of an option's value below must all give this same result.
            CliOptions o = client("h", 1);
            o.timeout_ms = 500;
            o.eol = Eol::CrLf;
            QTest::newRow("values as the next argument")
                << QStringList{"tcp", "h:1", "-t", "0.5", "--eol", "crlf"} << o;
            QTest::newRow("values after an equals sign")
                << QStringList{"--timeout=0.5", "--eol=crlf", "tcp", "h:1"} << o;
            QTest::newRow("a short option's value attached")
                << QStringList{"-t0.5", "--eol", "crlf", "tcp", "h:1"} << o;
            // An equals sign right after a short option's letter separates the value and is not
            // part of it: "-t=0.5" gives 500 ms just as "-t0.5" does.
            QTest::newRow("a short option's value after an equals sign")
                << QStringList{"-t=0.5", "--eol", "crlf", "tcp", "h:1"} << o;
        }
        {
            // In the source "A\\n" is three characters: A, a backslash and n. With escapes on, the
            // step keeps those three as its argument while its bytes are the two of "A\n".
            CliOptions o = client("h", 1);
            o.escapes = true;
            o.quiet = true;
            o.steps = {step(Kind::Send, "A\\n", "A\n")};
            QTest::newRow("grouped flags") << QStringList{"-eq", "-s", "A\\n", "tcp", "h:1"} << o;
            // In a group, the first letter that takes a value ends the group and the rest of the
            // argument is that value: e and q are flags, s takes "A\n" as typed. Where nothing
            // follows the letter, as in the next row, the next argument is the value.
            QTest::newRow("grouped flags ending in an option with its value")
                << QStringList{"-eqsA\\n", "tcp", "h:1"} << o;
            QTest::newRow("grouped flags before an option whose value follows")
                << QStringList{"-eqs", "A\\n", "tcp", "h:1"} << o;
            // Escapes cannot be decoded at the moment -s is read, because -e may still follow:
            // here it is the very last argument and must still apply to the first.
            QTest::newRow("-e after the send it applies to")
                << QStringList{"-s", "A\\n", "-q", "tcp", "h:1", "-e"} << o;
        }
        {
            // An option that needs a value takes the next argument whatever it looks like. "-v"
            // after -s is two bytes to send, not a request for the version, and "-" after -x is a
            // pattern.
            CliOptions o = client("h", 1);
            o.steps = {step(Kind::Send, "-v", "-v"), step(Kind::Send, "--json", "--json"),
                       step(Kind::Expect, "-")};
            QTest::newRow("a value that looks like an option is the value")
                << QStringList{"-s", "-v", "--send", "--json", "-x", "-", "tcp", "h:1"} << o;
        }
        {
            // Arguments after -- are taken as mode and endpoint only. A listener given just a port
            // gets the host 0.0.0.0.
            CliOptions o = with_mode(Mode::TcpServer, "0.0.0.0", 8000);
            o.steps = {step(Kind::Send, "x", "x")};
            QTest::newRow("-- ends the options")
                << QStringList{"-s", "x", "--", "tcp-listen", "8000"} << o;
        }
        // Once -- has been seen, the leading dash is part of the host: "-odd-name:80" splits into
        // the host "-odd-name" and port 80.
        QTest::newRow("a host that starts with a dash, after --")
            << QStringList{"--", "tcp", "-odd-name:80"} << client("-odd-name", 80);
        QTest::newRow("a listener on every address")
            << QStringList{"tcp-listen", "8000"} << with_mode(Mode::TcpServer, "0.0.0.0", 8000);
        QTest::newRow("a listener on one address")
            << QStringList{"udp-listen", "10.0.0.1:9"} << with_mode(Mode::UdpServer, "10.0.0.1", 9);
        // The port is read as a decimal number, zeros in front ignored: "00080" is 80, not an
        // octal number and not too long.
        QTest::newRow("leading zeros in a port")
            << QStringList{"udp", "h:00080"} << with_mode(Mode::UdpClient, "h", 80);
        {
            // Like a listener's endpoint, --local may be a port alone, which then means 0.0.0.0.
            // --peer has no such short form; refused_data holds the row for it.
            CliOptions o = with_mode(Mode::UdpClient, "h", 7);
            o.local = HostPort{"0.0.0.0", 5000};
            QTest::newRow("--local port only") << QStringList{"udp", "h:7", "--local", "5000"} << o;
            o.local = HostPort{"127.0.0.1", 5000};
            QTest::newRow("--local host and port")
                << QStringList{"udp", "h:7", "--local=127.0.0.1:5000"} << o;
        }
        {
            CliOptions o = with_mode(Mode::UdpServer, "0.0.0.0", 7);
            o.peer = HostPort{"192.0.2.1", 9};
            QTest::newRow("--peer") << QStringList{"udp-listen", "7", "--peer", "192.0.2.1:9"} << o;
        }
        {
            CliOptions o = client("h", 1);
            o.escapes = true;
            o.steps = {step(Kind::Send, "a\\x00b\\\\", QByteArray("a\0b\\", 4))};
            QTest::newRow("escapes with -e")
                << QStringList{"-e", "-s", "a\\x00b\\\\", "tcp", "h:1"} << o;
            // Same argument, with escapes off: the bytes are now the eight characters as typed,
            // backslashes included.
            o.escapes = false;
            o.steps = {step(Kind::Send, "a\\x00b\\\\", "a\\x00b\\\\")};
            QTest::newRow("backslashes as they are without -e")
                << QStringList{"-s", "a\\x00b\\\\", "tcp", "h:1"} << o;
        }
        {
            // An empty hex value is accepted and still makes a step, one with no bytes. It has to
            // be attached with an equals sign or given as an empty argument, since a bare
            // --send-hex would take what follows it.
            CliOptions o = client("h", 1);
            o.steps = {step(Kind::SendHex, "", ""),
                       step(Kind::SendHex, "00ff", QByteArray("\0\xff", 2))};
            QTest::newRow("hex sends")
                << QStringList{"--send-hex=", "--send-hex", "00ff", "tcp", "h:1"} << o;
        }
        {
            // The expect step is there because --repeat and --interval are refused without a
            // script. Unlike -t, the interval is typed in milliseconds, so 250 stays 250.
            CliOptions o = client("h", 1);
            o.steps = {step(Kind::Expect, "x")};
            o.repeat = 3;
            o.interval_ms = 250;
            QTest::newRow("a repeated script")
                << QStringList{"-x", "x", "--repeat", "3", "--interval", "250", "tcp", "h:1"} << o;
        }
        {
            CliOptions o = client("h", 1);
            // A linger of 0 is a value of its own and not the same as none given, which is the
            // state reset() restores further down. Likewise "--capture=" gives an empty name and
            // is not taken as a missing value.
            o.linger_ms = 0;
            o.answers = "rules.txt";
            o.capture = "";
            o.hex = o.timestamps = o.show_sent = o.json = o.verbose = true;
            QTest::newRow("every flag and file")
                << QStringList{"--linger",   "0",         "--answers",    "rules.txt",
                               "--capture=", "--hex",     "--timestamps", "--show-sent",
                               "--json",     "--verbose", "tcp",          "h:1"}
                << o;
        }
        {
            CliOptions o = client("h", 1);
            o.raw = true;
            QTest::newRow("--raw") << QStringList{"--raw", "tcp", "h:1"} << o;
            o.progress = true;
            QTest::newRow("--raw --progress (sending a file)")
                << QStringList{"--raw", "--progress", "tcp", "h:1"} << o;
            // Assigning o afresh drops the progress flag set for the row before. Quiet, linger,
            // answers and capture are among the options that --raw accepts; the ones it refuses
            // are listed in refused_data.
            o = with_mode(Mode::TcpServer, "0.0.0.0", 7);
            o.raw = o.quiet = true;
            o.linger_ms = 0;
            o.answers = "rules";
            o.capture = "capture";
            QTest::newRow("--raw with what it leaves as it is")
                << QStringList{"--raw", "-q",        "--linger", "0",          "--answers",
                               "rules", "--capture", "capture",  "tcp-listen", "7"}
                << o;
            // The linger time has to go before keep_open is set, because -k and --linger exclude
            // each other.
            o.linger_ms.reset();
            o.keep_open = true;
            QTest::newRow("--raw with -k")
                << QStringList{"--raw",     "-qk",     "--answers",  "rules",
                               "--capture", "capture", "tcp-listen", "7"}
                << o;
        }
        {
            CliOptions o = with_mode(Mode::UdpServer, "0.0.0.0", 7);
            o.keep_open = true;
            QTest::newRow("--keep-open") << QStringList{"udp-listen", "7", "--keep-open"} << o;
        }
        QTest::newRow("a serial port with the default settings")
            << QStringList{"serial", "/dev/ttyUSB0"} << serial("/dev/ttyUSB0");
        QTest::newRow("a serial port that starts with a dash, after --")
            << QStringList{"--", "serial", "-odd"} << serial("-odd");
        {
            // "7e2" reads as 7 data bits, even parity and 2 stop bits. The parity letter may be
            // small or capital, whereas the words for --flow and --eol are accepted in small
            // letters only.
            CliOptions o = serial("/dev/ttyS0");
            o.serial.baud = 9600;
            o.serial.data_bits = 7;
            o.serial.parity = Parity::Even;
            o.serial.stop_bits = 2;
            o.serial.flow = FlowControl::RtsCts;
            o.raw = true;
            QTest::newRow("serial settings, framing in small letters")
                << QStringList{"--baud", "9600",  "--framing", "7e2",       "--flow",
                               "rtscts", "--raw", "serial",    "/dev/ttyS0"}
                << o;
            // Starting from serial("p") again clears the settings of the row before. The stop bits
            // are not set here, so "5O1" also relies on their default being 1; the middle
            // character is the letter O, for odd.
            o = serial("p");
            o.serial.baud = 1;
            o.serial.data_bits = 5;
            o.serial.parity = Parity::Odd;
            o.serial.flow = FlowControl::XonXoff;
            QTest::newRow("the slowest rate, fewest data bits")
                << QStringList{"serial", "p", "--baud=1", "--framing=5O1", "--flow=xonxoff"} << o;
            // The expectation uses MAX_BAUD but the argument spells out 12000000. If the limit
            // changes, this row, the next one and the refused baud rates with their messages have
            // to change together.
            o = serial("p");
            o.serial.baud = tandrel::cli::MAX_BAUD;
            o.serial.data_bits = 6;
            o.serial.parity = Parity::Space;
            QTest::newRow("the fastest rate, space parity")
                << QStringList{"serial", "p", "--baud", "12000000", "--framing", "6s1"} << o;
            // The rate carries over from the row above: "012000000" must give the same 12000000,
            // again read as decimal.
            o.serial.data_bits = 8;
            o.serial.parity = Parity::Mark;
            o.serial.stop_bits = 2;
            QTest::newRow("mark parity, a rate with a leading zero")
                << QStringList{"serial", "p", "--baud", "012000000", "--framing", "8M2"} << o;
        }
        {
            // Line changes and pauses are steps in the same list as sends and expects, so their
            // order on the command line is the order kept. On and off are stored as 1 and 0 beside
            // the typed word.
            CliOptions o = serial("/dev/ttyUSB0");
            o.steps = {timed_step(Kind::Dtr, "off", 0), timed_step(Kind::Rts, "on", 1),
                       timed_step(Kind::Pause, "100", 100), timed_step(Kind::Rts, "off", 0),
                       step(Kind::Expect, "ready")};
            QTest::newRow("a reset into the boot loader, in order")
                << QStringList{"--dtr", "off", "--rts", "on",    "--pause", "100",
                               "--rts", "off", "-x",    "ready", "serial",  "/dev/ttyUSB0"}
                << o;
            // 60000 ms is the longest break accepted. The steps given after the port still join
            // the list behind those given before it.
            o.steps = {step(Kind::Send, "A", "A"), timed_step(Kind::Break, "250", 250),
                       timed_step(Kind::Dtr, "on", 1), timed_step(Kind::Break, "60000", 60000)};
            QTest::newRow("breaks among the sends")
                << QStringList{"-s",           "A",        "--break=250", "serial",
                               "/dev/ttyUSB0", "--dtr=on", "--break",     "60000"}
                << o;
            // Both ends of the range for a pause: 0, and 86400000 ms, which is one day. A pause is
            // the only one of these timed steps that a network connection accepts; --dtr, --rts
            // and --break are for serial only.
            o = client("h", 1);
            o.steps = {step(Kind::Send, "A", "A"), timed_step(Kind::Pause, "0", 0),
                       timed_step(Kind::Pause, "86400000", 86400000), step(Kind::Expect, "B")};
            QTest::newRow("pauses on a network connection")
                << QStringList{"-s",       "A",  "--pause", "0",   "--pause",
                               "86400000", "-x", "B",       "tcp", "h:1"}
                << o;
        }
        {
            // 0.0015 s is 1.5 ms and rounds up to 2. Its counterpart among the refused rows is
            // 0.0004 s: 0.4 ms rounds to 0, which is out of range.
            CliOptions o = client("h", 1);
            o.timeout_ms = 2;
            QTest::newRow("seconds rounded to milliseconds")
                << QStringList{"-t", "0.0015", "tcp", "h:1"} << o;
            // 86400 s times 1000 is 86400000 ms, the upper limit itself. One millisecond more,
            // 86400.001, is refused.
            o.timeout_ms = 86400000;
            QTest::newRow("the longest time-out") << QStringList{"-t", "86400", "tcp", "h:1"} << o;
        }
        {
            // --values takes its pattern attached or none; another option's value that looks
            // like it stays that value.
            CliOptions o = client("h", 1);
            // An empty text stands for --values without a pattern, where every number in a line
            // counts.
            o.values = "";
            QTest::newRow("values of every number") << QStringList{"tcp", "h:1", "--values"} << o;
            o.values = "T=(\\S+) (?<h>[-\\d.]+)";
            QTest::newRow("values of a pattern's groups")
                << QStringList{"--values=T=(\\S+) (?<h>[-\\d.]+)", "tcp", "h:1"} << o;
            // Of the four arguments that begin with --values here, -s and -x each take one as
            // their own value. That leaves "--values=(a)" and then the bare "--values", and the
            // later one wins, so the pattern ends up empty again.
            o.values = "";
            o.steps = {step(Kind::Send, "--values=x", "--values=x"),
                       step(Kind::Expect, "--values=(y)")};
            QTest::newRow("values: the last one given, not another option's value")
                << QStringList{"-s",           "--values=x", "--values=(a)", "-x",
                               "--values=(y)", "--values",   "tcp",          "h:1"}
                << o;
            // The steps are replaced as a whole, while the empty pattern from the row above stays
            // in o.
            o.steps = {step(Kind::Expect, "--values=(y)")};
            o.timeout_ms = 2000;
            QTest::newRow("values after grouped flags and a short option's value")
                << QStringList{"-t", "2", "-x", "--values=(y)", "--values", "tcp", "h:1"} << o;
        }
    }

    // The error text serves as the failure message, so a row that is wrongly refused says why.
    // Options are compared only after the parser is known to have accepted the line, since a
    // refused one gives no options worth comparing.
    void accepted()
    {
        QFETCH(QStringList, args);
        QFETCH(CliOptions, expected);
        const CliParseResult result = parse(args);
        QVERIFY2(result.action == CliParseResult::Action::Run, result.err_text.c_str());
        QCOMPARE(result.status, 0);
        QVERIFY(result.out_text.empty() && result.err_text.empty());
        QVERIFY2(result.options == expected,
                 qPrintable(shown(result.options) + QStringLiteral(" != ") + shown(expected)));
        // Printed back as arguments, the options parse to themselves.
        const CliParseResult again =
            tandrel::cli::parse_cli_args(tandrel::cli::to_arguments(result.options), PROG);
        QVERIFY2(again.action == CliParseResult::Action::Run, again.err_text.c_str());
        // The printed arguments need not look like the ones typed, "-t0.5" for instance, but they
        // must mean the same. A new option has to be handled by the parser, by to_arguments and by
        // the comparison of CliOptions, and needs a row that sets it, for this check to cover it.
        QVERIFY(again.options == expected);
    }

    // The error column holds what follows "tandrel-cli: error: ". A text ending in a colon and a
    // blank is matched as a beginning only, see refused(); any other must be the complete message,
    // so rewording one in the parser means changing it here.
    void refused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");

        // Qt copies the row's name and fromUtf8 copies the error, so callers may pass pointers
        // into strings that last only until the call returns, as the loops below do.
        const auto row = [](const char *name, const QStringList &args, const char *error) {
            QTest::newRow(name) << args << QString::fromUtf8(error);
        };
        row("unknown long option", {"tcp", "h:1", "--bogus"}, "unknown option --bogus");
        row("unknown short option", {"-z", "tcp", "h:1"}, "unknown option -z");
        // Only the letter at fault is named, not the group: -e and -q are known, so "-eqz" is
        // reported as -z.
        row("unknown letter in a group", {"-eqz", "tcp", "h:1"}, "unknown option -z");
        row("unknown one-letter long option", {"--z", "tcp", "h:1"}, "unknown option --z");
        // A long option has to be written out in full: the beginning of --timeout is an unknown
        // option, even though nothing else here starts like it.
        row("no abbreviations", {"--time", "5", "tcp", "h:1"}, "unknown option --time");
        // Messages about an option's value name it in both its spellings, whichever one was typed.
        row("missing value at the end", {"tcp", "h:1", "-s"},
            "argument -s/--send: expected a value");
        row("missing long value", {"tcp", "h:1", "--timeout"},
            "argument -t/--timeout: expected a value");
        row("a flag with a value", {"--json=1", "tcp", "h:1"}, "unexpected value after '--json'");
        // For flags in a group the message quotes the whole group up to the equals sign, not a
        // single letter.
        row("grouped flags with a value", {"-eq=1", "tcp", "h:1"}, "unexpected value after '-eq'");
        row("time-out not a number", {"-t", "abc", "tcp", "h:1"},
            "argument -t/--timeout: 'abc' is not a number of seconds");
        // "-1" is first taken as the value of -t, not as an option of its own, and then refused
        // for its form. Signs and exponents are not part of a number here, so a negative value
        // never gets as far as the range check.
        row("negative time-out", {"-t", "-1", "tcp", "h:1"},
            "argument -t/--timeout: '-1' is not a number of seconds");
        row("exponent", {"-t", "1e3", "tcp", "h:1"},
            "argument -t/--timeout: '1e3' is not a number of seconds");
        row("zero time-out", {"-t", "0", "tcp", "h:1"},
            "argument -t/--timeout: '0' is out of range (more than 0 to 86400 seconds)");
        row("rounds to zero", {"-t", "0.0004", "tcp", "h:1"},
            "argument -t/--timeout: '0.0004' is out of range (more than 0 to 86400 seconds)");
        row("time-out too long", {"-t", "86400.001", "tcp", "h:1"},
            "argument -t/--timeout: '86400.001' is out of range (more than 0 to 86400 seconds)");
        row("no repeat", {"-x", "a", "--repeat", "0", "tcp", "h:1"},
            "argument --repeat: '0' is out of range (1 to 1000000000)");
        row("repeat not a number", {"-x", "a", "--repeat", "3x", "tcp", "h:1"},
            "argument --repeat: '3x' is not a whole number");
        row("negative interval", {"-x", "a", "--interval", "-5", "tcp", "h:1"},
            "argument --interval: '-5' is not a whole number");
        row("linger with two dots", {"--linger", "1.2.3", "tcp", "h:1"},
            "argument --linger: '1.2.3' is not a number of seconds");
        row("line ending in capitals", {"--eol", "CRLF", "tcp", "h:1"},
            "argument --eol: 'CRLF' is not a line ending: cr, lf, crlf or none");
        // The pattern compiles but captures nothing, so there would be no field to print. At least
        // one group is required.
        row("values of a pattern without a group", {"--values=T=\\d+", "tcp", "h:1"},
            "argument --values: 'T=\\d+': the pattern has no group: put each value in "
            "parentheses, as in T=(\\S+)");
        // Characters are counted from 1: "T=(" has three, and the missing parenthesis is noticed
        // at the fourth place, just past the end. The reason after the last colon is the library's
        // and is not compared.
        row("values of a pattern that does not compile", {"--values=T=(", "tcp", "h:1"},
            "argument --values: 'T=(': the pattern does not compile at character 4: ");
        row("values and json", {"--values", "--json", "tcp", "h:1"},
            "--values prints CSV rows: it does not go with --json");
        row("values and quiet", {"-q", "--values", "tcp", "h:1"},
            "--values prints CSV rows: it does not go with -q/--quiet");
        row("values and raw", {"--raw", "--values", "tcp", "h:1"},
            "--raw passes bytes as they are: it does not go with --values");
        // The pattern of --values can only be attached with an equals sign. A separate "(x)" is
        // therefore read as the first argument outside the options, the mode, and refused as one.
        row("values with a value apart", {"--values", "(x)", "tcp", "h:1"},
            "unknown mode '(x)': expected tcp, tcp-listen, udp, udp-listen or serial");
        row("no arguments", {}, "no mode given: tcp, tcp-listen, udp, udp-listen or serial");
        row("unknown mode", {"tcpc", "h:1"},
            "unknown mode 'tcpc': expected tcp, tcp-listen, udp, udp-listen or serial");
        row("no endpoint", {"tcp"}, "no endpoint given after tcp");
        row("extra argument", {"tcp", "h:1", "more"}, "unexpected argument 'more'");
        // A client needs a host, unlike a listener, for which a port alone is enough.
        row("client without a port", {"tcp", "h"}, "malformed endpoint 'h': expected HOST:PORT");
        row("port 0", {"udp", "h:0"},
            "malformed endpoint 'h:0': the port must be a number from 1 to 65535");
        row("port too large", {"tcp", "h:65536"},
            "malformed endpoint 'h:65536': the port must be a number from 1 to 65535");
        row("port not a number", {"tcp", "h:8a"},
            "malformed endpoint 'h:8a': the port must be a number from 1 to 65535");
        row("empty host", {"tcp", ":80"}, "malformed endpoint ':80': the host is empty");
        row("IPv6", {"tcp", "[::1]:80"},
            "malformed endpoint '[::1]:80': expected HOST:PORT (IPv4 only)");
        row("blank in the host", {"tcp", "a b:80"},
            "malformed endpoint 'a b:80': the host is not an IPv4 address or a host name");
        row("listener on port 0", {"tcp-listen", "0"},
            "malformed endpoint '0': the port must be a number from 1 to 65535");
        // "h:" has its colon but nothing after it, so the port is what gets reported, not the form
        // HOST:PORT.
        row("malformed --local", {"udp", "h:1", "--local", "h:"},
            "malformed --local endpoint 'h:': the port must be a number from 1 to 65535");
        row("malformed --peer", {"udp-listen", "1", "--peer", "7"},
            "malformed --peer endpoint '7': expected HOST:PORT");
        row("--local with tcp", {"tcp", "h:1", "--local", "5000"}, "--local is for udp only");
        row("--peer with udp", {"udp", "h:1", "--peer", "h:2"}, "--peer is for udp-listen only");
        // The position counts from 1 and points at the backslash: a, b, then the backslash third.
        // In the next row the backslash comes first, so it is character 1, and -e standing after
        // the send still applies.
        row("malformed escape", {"-e", "-s", "ab\\q", "tcp", "h:1"},
            "argument -s/--send: malformed escape in 'ab\\q' at character 3: \\q is not an escape");
        row("escape cut short", {"-s", "\\x4", "-e", "tcp", "h:1"},
            "argument -s/--send: malformed escape in '\\x4' at character 1: \\x4 needs two hex "
            "digits");
        row("hex with a letter that is not hex", {"--send-hex", "4G", "tcp", "h:1"},
            "argument --send-hex: '4G' is not hex bytes: ");
        row("invalid pattern", {"-x", "(", "tcp", "h:1"},
            "argument -x/--expect: invalid regular expression '(' at offset 1: ");
        // Options that are valid by themselves can be refused for what they are combined with. A
        // script is what -s, --send-hex and -x make; --repeat needs one, while --linger and
        // --progress do not go with one.
        row("repeat without a script", {"--repeat", "2", "tcp", "h:1"},
            "--repeat and --interval repeat a script: give -s, --send-hex or -x");
        row("linger with a script", {"-x", "a", "--linger", "2", "tcp", "h:1"},
            "--linger is for a session without a script");
        row("progress with a script", {"-s", "a", "--progress", "tcp", "h:1"},
            "--progress shows how standard input goes out: it does not go with a script");

        // The message is the same for the three modes that are not listeners and for both
        // spellings of the option.
        const char *keep_open = "-k/--keep-open is for tcp-listen and udp-listen only";
        row("-k with tcp", {"-k", "tcp", "h:1"}, keep_open);
        row("-k with udp", {"udp", "h:1", "--keep-open"}, keep_open);
        row("-k with serial", {"-qk", "serial", "/dev/ttyS0"}, keep_open);
        row("-k with a script", {"-k", "-x", "HELLO", "tcp-listen", "7"},
            "-k/--keep-open serves clients without a script: give --answers or standard input");
        row("-k with --linger", {"-k", "--linger", "1", "udp-listen", "7"},
            "--linger ends a session that -k/--keep-open keeps open until interrupted");

        row("--baud with tcp", {"--baud", "9600", "tcp", "h:1"}, "--baud is for serial only");
        row("--framing with udp-listen", {"udp-listen", "1", "--framing", "8N1"},
            "--framing is for serial only");
        row("--flow with udp", {"udp", "h:1", "--flow=none"}, "--flow is for serial only");
        row("--local with serial", {"serial", "p", "--local", "5000"}, "--local is for udp only");
        row("--peer with serial", {"serial", "p", "--peer", "h:2"},
            "--peer is for udp-listen only");
        // A serial port has messages of its own, which speak of a port and its name where the
        // network modes speak of an endpoint.
        row("no port", {"serial"}, "no port given after serial");
        row("empty port", {"serial", ""}, "malformed port '': the name is empty");
        row("a second port", {"serial", "/dev/ttyS0", "/dev/ttyS1"},
            "unexpected argument '/dev/ttyS1'");
        row("baud 0", {"--baud", "0", "serial", "p"},
            "argument --baud: '0' is out of range (1 to 12000000)");
        row("baud too high", {"--baud", "12000001", "serial", "p"},
            "argument --baud: '12000001' is out of range (1 to 12000000)");
        row("negative baud", {"--baud", "-9600", "serial", "p"},
            "argument --baud: '-9600' is not a whole number");
        const char *framing = " is not a framing: 5-8 data bits, parity N, E, O, S or M, 1 or 2 "
                              "stop bits, as in 8N1";
        // One value for each way to go wrong: data bits above and below 5 to 8, an unknown parity
        // letter, 3 and 0 stop bits, a missing character, a trailing blank, the parts out of
        // order, and nothing at all.
        for (const char *value : {"9N1", "4N1", "8X1", "8N3", "8N0", "8N", "8N1 ", "N81", ""}) {
            const QByteArray name = QByteArray("framing ") + value;
            const std::string error = std::string("argument --framing: '") + value + "'" + framing;
            row(name.constData(), {"--framing", value, "serial", "p"}, error.c_str());
        }
        row("flow control in capitals", {"--flow", "RTSCTS", "serial", "p"},
            "argument --flow: 'RTSCTS' is not a flow control: none, rtscts or xonxoff");

        // The control lines are a serial port's.
        row("--dtr on a network", {"--dtr", "on", "tcp", "h:1"}, "--dtr is for serial only");
        row("--rts on a network", {"udp-listen", "7", "--rts", "off"}, "--rts is for serial only");
        row("--break on a network", {"-s", "x", "--break", "10", "udp", "h:1"},
            "--break is for serial only");
        // Only the words on and off are accepted, in small letters, although the step stores them
        // as 1 and 0.
        row("DTR neither on nor off", {"--dtr", "1", "serial", "p"},
            "argument --dtr: '1' is not a line's state: on or off");
        row("RTS in capitals", {"--rts", "ON", "serial", "p"},
            "argument --rts: 'ON' is not a line's state: on or off");
        // A break must last at least 1 ms, while a pause of 0 is accepted.
        row("a break of nothing", {"--break", "0", "serial", "p"},
            "argument --break: '0' is out of range (1 to 60000)");
        row("a break too long", {"--break", "60001", "serial", "p"},
            "argument --break: '60001' is out of range (1 to 60000)");
        row("a negative pause", {"--pause", "-1", "tcp", "h:1"},
            "argument --pause: '-1' is not a whole number");
        row("a pause longer than a day", {"--pause", "86400001", "tcp", "h:1"},
            "argument --pause: '86400001' is out of range (0 to 86400000)");
        // With RTS/CTS flow control the line is not free to be set by a step, so the combination
        // is refused even though both options are valid for a serial port.
        row("RTS under RTS/CTS", {"--flow", "rtscts", "--rts", "on", "serial", "p"},
            "--rts: under --flow rtscts the driver drives RTS");
        row("--raw with line steps", {"--raw", "--dtr", "on", "serial", "p"},
            "--raw passes bytes as they are: it does not go with --dtr");
        row("--raw with a pause", {"--pause", "5", "--raw", "tcp", "h:1"},
            "--raw passes bytes as they are: it does not go with --pause");

        // --raw names the first option it does not go with.
        const QList<QStringList> not_with_raw = {
            {"-s", "x"},         {"--send-hex", "00"}, {"-x", "x"}, {"--repeat", "2"},
            {"--interval", "5"}, {"--eol", "none"},    {"-e"},      {"--hex"},
            {"--timestamps"},    {"--show-sent"},      {"--json"}};
        const QStringList culprits = {"-s/--send",    "--send-hex",  "-x/--expect",  "--repeat",
                                      "--interval",   "--eol",       "-e/--escapes", "--hex",
                                      "--timestamps", "--show-sent", "--json"};
        for (int i = 0; i < not_with_raw.size(); ++i) {
            // --repeat and --interval stand here without a script, which would be an error too,
            // yet the one about --raw is expected, so that check has to come first. "--eol none"
            // must be refused as well: what counts is that the option was given, not what its
            // value is.
            const std::string error =
                "--raw passes bytes as they are: it does not go with " + culprits[i].toStdString();
            const QByteArray name = "--raw with " + culprits[i].toUtf8();
            row(name.constData(),
                QStringList{"--raw"} + not_with_raw[i] + QStringList{"tcp", "h:1"}, error.c_str());
        }
        // The option named is the first on the command line: --json comes before -e here, although
        // the lists above have them the other way round. That --raw comes last makes no
        // difference.
        row("--raw after what it does not go with", {"--json", "-e", "--raw", "tcp", "h:1"},
            "--raw passes bytes as they are: it does not go with --json");
    }

    // A refused line prints nothing to standard output and ends with status 2. Standard error gets
    // the usage lines followed by a single error, and nothing else.
    void refused()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        const CliParseResult result = parse(args);
        QVERIFY(result.action == CliParseResult::Action::Exit);
        QCOMPARE(result.status, 2);
        QVERIFY(result.out_text.empty());
        const std::string expected_start =
            tandrel::cli::cli_usage_text(PROG) + PROG + ": error: " + error.toStdString();
        // Messages that quote the library's own reason end with it.
        const bool open_ended = error.endsWith(QStringLiteral(": "));
        // Where the expected text ends in ": ", the wording after it belongs to a library and may
        // differ between versions. Such a row checks the beginning only, and that at least one
        // character of a reason stands before the final line feed, hence the + 1.
        if (open_ended) {
            QVERIFY2(result.err_text.rfind(expected_start, 0) == 0, result.err_text.c_str());
            QVERIFY(result.err_text.size() > expected_start.size() + 1);
        } else {
            QCOMPARE(QString::fromStdString(result.err_text),
                     QString::fromStdString(expected_start + "\n"));
        }
        // The usage lines and one error.
        const std::string usage = tandrel::cli::cli_usage_text(PROG);
        // Counting line feeds also covers the open-ended rows, where the full text is not
        // compared: a reason spread over several lines, or a second error, would raise the count
        // above the usage lines plus one.
        QCOMPARE(std::count(result.err_text.begin(), result.err_text.end(), '\n'),
                 std::count(usage.begin(), usage.end(), '\n') + 1);
    }

    // Arguments are bytes: what is not UTF-8 reaches the options byte for byte, or is refused
    // where text is needed.
    void bytes_data()
    {
        // The arguments are byte arrays because a QStringList would replace what is not valid
        // UTF-8 before the parser saw it.
        QTest::addColumn<QByteArrayList>("args");
        QTest::addColumn<QByteArray>("value"); // the first step's bytes, or the serial port
        QTest::addColumn<QString>("error");    // empty when accepted

        QTest::newRow("a send without -e goes as it is")
            << QByteArrayList{"-s", "a\xff", "tcp", "h:1"} << QByteArray("a\xff") << QString();
        QTest::newRow("an attached value") << QByteArrayList{"-sa\xff\xc3\xa9", "tcp", "h:1"}
                                           << QByteArray("a\xff\xc3\xa9") << QString();
        // The two bytes 0xc3 0xa9 are one character in UTF-8 and pass through unchanged, and the
        // typed \x00 becomes a NUL: three bytes, with the length given so that the NUL counts.
        QTest::newRow("UTF-8 with -e") << QByteArrayList{"-e", "--send=\xc3\xa9\\x00", "tcp", "h:1"}
                                       << QByteArray("\xc3\xa9\0", 3) << QString();
        QTest::newRow("a serial port's name") << QByteArrayList{"serial", "/dev/tty\xff\x80"}
                                              << QByteArray("/dev/tty\xff\x80") << QString();
        // The same value is accepted without -e in the first row. Decoding escapes works on text,
        // so only with -e does a byte such as 0xff, which no UTF-8 text contains, make it an
        // error.
        QTest::newRow("a send with -e that is not UTF-8")
            << QByteArrayList{"-e", "-s", "a\xff", "tcp", "h:1"} << QByteArray()
            << "argument -s/--send: 'a\\xff' is not UTF-8 text";
        // 0xc3 starts a two-byte character and nothing follows it. A pattern has to be text in any
        // case, with or without -e.
        QTest::newRow("a pattern that is not UTF-8")
            << QByteArrayList{"-x", "\xc3", "tcp", "h:1"} << QByteArray()
            << "argument -x/--expect: '\\xc3' is not UTF-8 text";
        QTest::newRow("an unknown option that is not UTF-8")
            << QByteArrayList{"--\xff", "tcp", "h:1"} << QByteArray() << "unknown option --\\xff";
    }

    void bytes()
    {
        QFETCH(QByteArrayList, args);
        QFETCH(QByteArray, value);
        QFETCH(QString, error);
        std::vector<std::string> list;
        // QByteArray::toStdString copies the bytes without any decoding, so a byte above 0x7f
        // reaches the parser as the row has it.
        for (const QByteArray &arg : args)
            list.push_back(arg.toStdString());
        const CliParseResult result = tandrel::cli::parse_cli_args(list, PROG);
        if (!error.isEmpty()) {
            QCOMPARE(result.status, 2);
            // The error's bytes as they came, shown here as \xNN.
            QString shown;
            for (const char c : QByteArray::fromStdString(result.err_text)) {
                // Where char is signed, 0xff would be -1 and pass the test for less than 0x80. As
                // an unsigned byte it is 255 and is shown as \xff, always with two digits.
                const uchar byte = uchar(c);
                shown += byte < 0x80 ? QString(QLatin1Char(c))
                                     : QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
            }
            QVERIFY2(shown.contains(QStringLiteral(": error: ") + error), qPrintable(shown));
            // A refused row ends here: there are no options to compare or to print back.
            return;
        }
        QVERIFY2(result.action == CliParseResult::Action::Run, result.err_text.c_str());
        const CliOptions &options = result.options;
        QCOMPARE(options.mode == Mode::Serial ? QByteArray::fromStdString(options.serial.port)
                                              : options.steps.at(0).bytes,
                 value);
        // Printing the options back must keep the bytes too, not only text: a port name or a send
        // with 0xff in it has to survive to_arguments and a second parse.
        const CliParseResult again =
            tandrel::cli::parse_cli_args(tandrel::cli::to_arguments(options), PROG);
        QVERIFY(again.action == CliParseResult::Action::Run && again.options == options);
    }

    // A row with neither help nor version expects a refusal with status 2. Unknown options and
    // missing values are refused even after -h or -v; a malformed value is refused only if it
    // comes before; a bad endpoint or pattern does not matter, even when it comes first.
    void help_and_version_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("help");
        QTest::addColumn<bool>("version");

        QTest::newRow("-h") << QStringList{"-h"} << 0 << true << false;
        QTest::newRow("--help with a script")
            << QStringList{"-s", "x", "--help", "tcp", "h:1"} << 0 << true << false;
        QTest::newRow("-v") << QStringList{"-v"} << 0 << false << true;
        QTest::newRow("--version without a mode") << QStringList{"--version"} << 0 << false << true;
        // The mode has no endpoint, which would be an error by itself, but the version asked for
        // in the group comes before that check.
        QTest::newRow("-v in a group") << QStringList{"-qv", "tcp"} << 0 << false << true;
        QTest::newRow("-v before a malformed endpoint")
            << QStringList{"tcp", "nope", "-v"} << 0 << false << true;
        QTest::newRow("-v before an invalid pattern")
            << QStringList{"-x", "(", "-v"} << 0 << false << true;
        QTest::newRow("an unknown option before -v")
            << QStringList{"--bogus", "-v"} << 2 << false << false;
        // Here -v is the text to send, so no version is asked for, and what remains is a line
        // without a mode.
        QTest::newRow("-v as a value is a value") << QStringList{"-s", "-v"} << 2 << false << false;
        QTest::newRow("--version with a value")
            << QStringList{"--version=1"} << 2 << false << false;
        QTest::newRow("-v before a malformed value")
            << QStringList{"-v", "-t", "abc"} << 0 << false << true;
        QTest::newRow("a malformed value before -v")
            << QStringList{"-t", "abc", "-v"} << 2 << false << false;
        QTest::newRow("an unknown option after -v")
            << QStringList{"-v", "--bogus"} << 2 << false << false;
        QTest::newRow("a missing value after -h") << QStringList{"-h", "-s"} << 2 << false << false;
        // When both are asked for, the first one wins, within a group as well as between
        // arguments.
        QTest::newRow("-h before -v") << QStringList{"-hv"} << 0 << true << false;
        QTest::newRow("-v before -h") << QStringList{"-v", "--help"} << 0 << false << true;
        QTest::newRow("-h before --raw with a script")
            << QStringList{"-s", "x", "-h", "--raw", "tcp", "h:1"} << 0 << true << false;
    }

    void help_and_version()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(bool, help);
        QFETCH(bool, version);
        const CliParseResult result = parse(args);
        // Help and version end the run just as a refusal does; only the status and the stream that
        // gets the text tell them apart.
        QVERIFY(result.action == CliParseResult::Action::Exit);
        QCOMPARE(result.status, status);
        if (help)
            QCOMPARE(result.out_text, tandrel::cli::cli_help_text(PROG));
        else if (version)
            QCOMPARE(result.out_text, std::string(TANDREL_VERSION) + "\n");
        else
            QVERIFY(result.out_text.empty());
        // Standard error has text exactly when the status is not 0, so a successful -h or -v stays
        // silent there.
        QCOMPARE(result.err_text.empty(), status == 0);
    }

    // The help names every option, every mode and every exit status.
    void help_is_complete()
    {
        const QString help = QString::fromStdString(tandrel::cli::cli_help_text(PROG));
        // The list is kept by hand and is not taken from the parser, so a new option or mode is
        // checked only once it is added here. Each entry is searched for literally, which fixes
        // how the help writes its value as well.
        const QStringList names = {"-s TEXT, --send TEXT",
                                   "--send-hex HEX",
                                   "-x REGEX, --expect REGEX",
                                   "--dtr on|off",
                                   "--rts on|off",
                                   "--break MS",
                                   "--pause MS",
                                   "-t SECONDS, --timeout SECONDS",
                                   "--eol cr|lf|crlf|none",
                                   "-e, --escapes",
                                   "--repeat N",
                                   "--interval MS",
                                   "--answers FILE",
                                   "--capture FILE",
                                   "--local [HOST:]PORT",
                                   "--peer HOST:PORT",
                                   "-k, --keep-open",
                                   "--baud N",
                                   "--framing FORMAT",
                                   "--flow none|rtscts|xonxoff",
                                   "--linger SECONDS",
                                   "--raw",
                                   "--progress",
                                   "--hex",
                                   "--timestamps",
                                   "--show-sent",
                                   "--json",
                                   "--values[=REGEX]",
                                   "-q, --quiet",
                                   "--verbose",
                                   "-h, --help",
                                   "-v, --version",
                                   "tcp HOST:PORT",
                                   "tcp-listen [HOST:]PORT",
                                   "udp HOST:PORT",
                                   "udp-listen [HOST:]PORT",
                                   "serial PORT"};
        for (const QString &name : names)
            QVERIFY2(help.contains(name), qPrintable(name));
        // The blanks around each number keep it from being found inside another: "  0 " does not
        // match within "  70 " or "  130 ", as a bare 0 would.
        for (const char *status : {"  0 ", "  1 ", "  2 ", "  3 ", "  4 ", "  70 ", "  130 "})
            QVERIFY2(help.contains(QLatin1String(status)), status);
    }
};

QTEST_GUILESS_MAIN(TestCliArgs)
#include "tst_cliargs.moc"
