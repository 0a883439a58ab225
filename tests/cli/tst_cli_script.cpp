// tandrel-cli running scripts against devices played by the test on 127.0.0.1: what it sends,
// what it prints, how long it takes, and the exit status that tells a script what happened.

#include "clitest.h"

#include "cli/cliargs.h"
#include "cli/entryprinter.h"
#include "session/capturefile.h"
#include "session/escapes.h"
#include "tandrel/version.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

using clitest::Outcome;
using clitest::TcpDevice;
using loopback::RawPeer;

namespace {

// Until the client has gone (an orderly close or a reset), at most 5 s.
void wait_for_close(RawPeer &peer) { peer.recv_exactly(1 << 20, 5000); }

// A device that answers "PING n" with "PONG n", each line ending in LF, `rounds` times, then
// waits for the client to go. What it received is kept.
struct PingPong {
    // The lambda holds this and writes to received, so a PingPong has to stay where it was made
    // for as long as its device runs. It reads a fixed 8 bytes for a request: "PING 42" with LF
    // fits, and so does "PING 1" with CRLF, as the profile test sends it. A request of another
    // length needs the count changed here.
    explicit PingPong(int rounds = 1, QByteArray answer = "PONG 42\n")
        : device([this, rounds, answer](RawPeer &peer) {
              for (int i = 0; i < rounds; ++i) {
                  const QByteArray ping = peer.recv_exactly(8);
                  received += ping;
                  // Fewer than 8 bytes means that the client went or fell silent. What did come is
                  // already in received, so a comparison in the test shows the partial request.
                  if (ping.size() < 8)
                      return;
                  peer.send(answer);
              }
              // The device holds the connection open after its last answer, so it is the program
              // that ends it. Whatever else the program sends is added to received, which makes an
              // exact comparison fail on surplus bytes as well as on missing ones.
              received += peer.recv_exactly(1 << 20, 5000);
          })
    {
    }
    // Declared before device, so it is constructed before device is given the lambda that writes
    // here and destroyed after device is gone. Swapping the two members would break that.
    QByteArray received; // read after device.join()
    TcpDevice device;
};

// The bytes of the hex dump lines of one direction ("<" or ">"), in order.
QByteArray dumped(const QByteArray &out, char mark)
{
    // The 47 characters are the width of a full line of the dump: 16 bytes of two digits with 15
    // spaces between them, 32 + 15. A shorter last line matches only because it is padded to the
    // same width.
    static const QRegularExpression line(QStringLiteral("^([<>]) ([0-9A-F]{8})  (.{47})  \\|"));
    QByteArray bytes;
    // Taken as Latin-1, one byte is one character, so the widths in the pattern count bytes
    // whatever the text column holds. Lines that do not match are passed over, and fromHex skips
    // the spaces and the padding among the digits.
    for (const QByteArray &text : out.split('\n')) {
        const QRegularExpressionMatch match = line.match(QString::fromLatin1(text));
        if (match.hasMatch() && match.captured(1) == QLatin1Char(mark))
            bytes += QByteArray::fromHex(match.captured(3).toLatin1());
    }
    return bytes;
}

QByteArray every_byte_value()
{
    QByteArray bytes;
    // The counter is an int because a char cannot reach 256, and the loop would not end.
    for (int value = 0; value < 256; ++value)
        bytes += char(value);
    return bytes;
}

} // namespace

// A script that ends by itself goes through clitest::run. Tests that must act while the program
// runs, such as sending it a datagram or a signal, use clitest::start and later clitest::finish.
// Where the device's code stores something for the test, the device is joined before the test
// reads it.
class TestCliScript : public QObject {
    Q_OBJECT

private slots:
    void ping_pong_met_quickly()
    {
        PingPong device;
        // The doubled backslashes are for C++: the program gets ^PONG \d+\n$ and matches the line
        // feed itself. The send is given without a line ending, so the LF that the device receives
        // is the program's default one.
        const Outcome outcome = clitest::run(
            {"-s", "PING 42", "-x", "^PONG \\d+\\n$", "tcp", device.device.endpoint()});
        // received belongs to the device's code until the join. Compared earlier, it could still
        // be incomplete.
        device.device.join();
        CHECK_STATUS(outcome, 0);
        QCOMPARE(device.received, QByteArray("PING 42\n"));
        // Standard output is the device's text, nothing added; the status on standard error.
        QCOMPARE(outcome.out, QByteArray("PONG 42\n"));
        QVERIFY2(
            outcome.err.contains("connected: TCP client to " + device.device.endpoint().toUtf8()),
            outcome.err.constData());
        QVERIFY2(outcome.elapsed_ms < 2000, qPrintable(reason(outcome)));
    }

    void quiet_prints_nothing_when_all_is_well()
    {
        // The same exchange as in the test before it, where the "connected" line came on standard
        // error and the answer on standard output. With -q both streams have to stay empty, and
        // the exit status alone tells the result.
        PingPong device;
        const Outcome outcome =
            clitest::run({"-q", "-s", "PING 42", "-x", "PONG", "tcp", device.device.endpoint()});
        CHECK_STATUS(outcome, 0);
        QVERIFY(outcome.out.isEmpty());
        QVERIFY2(outcome.err.isEmpty(), outcome.err.constData());
    }

    void expect_not_met_names_the_step()
    {
        // Set by the device's code to whether one more byte came after its wrong answer. The read
        // there returns empty once the program closes the connection, so the flag stays false if
        // the third step was not run.
        std::atomic<bool> got_more{false};
        TcpDevice device([&got_more](RawPeer &peer) {
            if (peer.recv_exactly(5) != "PING\n")
                return;
            peer.send("PANG 1\n");
            got_more = !peer.recv_exactly(1, 5000).isEmpty();
        });
        // Steps are counted over sends and expects together: the send is 1, the expect 2 and the
        // last send 3, which gives "expect 2 of 3" in the message. "PANG 1" cannot match PONG \d+,
        // so the expect has to run into its 1 s limit.
        const Outcome outcome = clitest::run(
            {"-t", "1", "-s", "PING", "-x", "PONG \\d+", "-s", "never", "tcp", device.endpoint()});
        // Without the join got_more could still hold its initial false, and the check that nothing
        // more was sent would pass without having seen anything.
        device.join();
        CHECK_STATUS(outcome, 1);
        QVERIFY2(outcome.err.contains("expect 2 of 3 /PONG \\d+/ not met within 1 s"),
                 outcome.err.constData());
        // The message shows the line feed as the two characters \n, so that what was received
        // stays on one line.
        QVERIFY2(outcome.err.contains("received since the last send: PANG 1\\n"),
                 outcome.err.constData());
        QVERIFY(!got_more); // the step after it never ran
        // Its time-out and a generous second for starting and ending.
        QVERIFY2(outcome.elapsed_ms < 1000 + 1000 + 500, qPrintable(reason(outcome)));
    }

    void expect_not_met_shows_the_tail_of_a_flood()
    {
        // The device sends its flood and then keeps the connection open. If it closed, the run
        // would end with status 4 for a device that went away instead of status 1 for an expect
        // not met.
        TcpDevice device([](RawPeer &peer) {
            peer.send(QByteArray(3000, 'a') + "TAIL");
            wait_for_close(peer);
        });
        const Outcome outcome =
            clitest::run({"-q", "-t", "0.5", "-x", "never", "tcp", device.endpoint()});
        CHECK_STATUS(outcome, 1);
        // 3000 times 'a' and the four letters of TAIL are 3004 bytes. The last 1024 of them are
        // 1020 times 'a' and TAIL. The message has to appear although -q is given.
        QVERIFY2(outcome.err.contains("(3004 bytes, the last 1024 shown) ..."
                                      + QByteArray(1020, 'a') + "TAIL\n"),
                 outcome.err.constData());
        QVERIFY(outcome.out.isEmpty());
    }

    void device_ends_the_connection_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");

        QTest::newRow("closes while an expect waits")
            << QStringList{"-s", "PING", "-x", "PONG"} << false << false << 4
            << "the device closed the connection before the script ended, at expect 2 of 2 /PONG/";
        QTest::newRow("resets while an expect waits")
            << QStringList{"-s", "PING", "-x", "PONG"} << true << false << 4
            << "the device reset the connection";
        // The answer arrives before the close and meets the last expect, so nothing is left to do
        // and the close is no failure: status 0.
        QTest::newRow("closes right after its last answer")
            << QStringList{"-s", "PING", "-x", "PONG"} << false << true << 0 << "";
        // One run is complete when the device closes, but a second is still due after 3 s. The
        // close falls into that pause, and the message names the pause because no step is under
        // way.
        QTest::newRow("closes in the pause between runs")
            << QStringList{"--repeat", "2", "--interval", "3000", "-s", "PING", "-x", "PONG"}
            << false << true << 4
            << "the device closed the connection before the script ended, at the pause after run "
               "1 of 2";
        // The first expect can be met by the answer, but "later" is not sent at all, so the script
        // is unfinished when the reset comes.
        QTest::newRow("resets after answering, while a later expect waits")
            << QStringList{"-s", "PING", "-x", "PONG", "-x", "later"} << true << true << 4
            << "the device reset the connection";
    }

    // The device going away ends the script at once, not at the expect's time-out; what it
    // sent before it went still counts.
    void device_ends_the_connection()
    {
        QFETCH(QStringList, script);
        QFETCH(bool, reset);
        QFETCH(bool, answer);
        QFETCH(int, status);
        QFETCH(QString, message);
        // The device takes part in one exchange at most. When reset is false it simply returns,
        // and the rows named "closes" rely on the connection being closed then.
        TcpDevice device([reset, answer](RawPeer &peer) {
            if (peer.recv_exactly(5) != "PING\n")
                return;
            if (answer)
                peer.send("PONG\n");
            if (reset)
                peer.reset();
        });
        // The time-out of 20 s is far above the 5 s allowed for the run below, so a program that
        // waited out its expect instead of noticing the end would fail on the time.
        const Outcome outcome =
            clitest::run(QStringList{"-t", "20"} + script + QStringList{"tcp", device.endpoint()});
        CHECK_STATUS(outcome, status);
        QVERIFY2(outcome.err.contains(message.toUtf8()), outcome.err.constData());
        QVERIFY2(outcome.elapsed_ms < 5000, qPrintable(reason(outcome)));
        if (answer && status == 0)
            QCOMPARE(outcome.out, QByteArray("PONG\n"));
    }

    // The kind is a key that the test compares to choose port, mode and script, so renaming one
    // means changing the test too. %1 in a message stands for the port, which is known only once
    // the test runs.
    void connection_not_made_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused") << "refused"
                                 << "tandrel-cli: connection refused by 127.0.0.1:%1\n";
        QTest::newRow("no answer to the connect") << "silent"
                                                  << "cannot connect to 127.0.0.1:%1: ";
        QTest::newRow("listen port in use") << "in use"
                                            << "cannot listen on 127.0.0.1:%1: address "
                                               "already in use\n";
        QTest::newRow("no client comes") << "no client"
                                         << "no client connected within 0.5 s";
        QTest::newRow("no datagram to answer") << "no sender"
                                               << "send 1 of 1 'HELLO': no datagram arrived within "
                                                  "0.5 s, so there is no one to send to";
        QTest::newRow("no datagram for the first expect")
            << "no sender, expecting"
            << "expect 1 of 1 /HELLO/: no datagram arrived within 0.5 s";
    }

    void connection_not_made()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        // Holds its port for the whole test, so the row "in use" finds it taken. It exists for the
        // other rows as well, where it plays no part.
        loopback::RawListener occupied;
        // Made only for the row that needs it, but declared out here so that it outlives the
        // branch and is still there while the program tries to connect.
        std::optional<loopback::SilentListener> silent;
        // A TCP port on which nothing listens. This is what "refused" needs as it stands, and what
        // "no client" lets the program listen on.
        int port = loopback::free_port(tessary::Socket::Type::Tcp);
        QString mode = QStringLiteral("tcp");
        QStringList script = {QStringLiteral("-s"), QStringLiteral("x")};
        if (kind == QLatin1String("silent")) {
            silent.emplace(); // its accept queue is full: a connect gets no answer
            port = silent->port();
        } else if (kind == QLatin1String("in use")) {
            port = occupied.port();
            mode = QStringLiteral("tcp-listen");
            script = QStringList{QStringLiteral("-x"), QStringLiteral("x")};
        } else if (kind == QLatin1String("no client")) {
            mode = QStringLiteral("tcp-listen");
        } else if (kind.startsWith(QLatin1String("no sender"))) {
            // Asked for anew because TCP and UDP ports are separate: a port free for the one may
            // be taken for the other.
            port = loopback::free_port(tessary::Socket::Type::Udp);
            mode = QStringLiteral("udp-listen");
            script = QStringList{kind.endsWith(QLatin1String("expecting")) ? QStringLiteral("-x")
                                                                           : QStringLiteral("-s"),
                                 QStringLiteral("HELLO")};
        }
        const QStringList args = QStringList{QStringLiteral("-t"), QStringLiteral("0.5")} + script
            + QStringList{mode, clitest::on_loopback(port)};
        const Outcome outcome = clitest::run(args);
        CHECK_STATUS(outcome, 3);
        // The messages about a missing client or datagram name no port. Calling arg() on a text
        // without a place marker would make Qt print a warning, so those are used as they are.
        const QByteArray expected =
            (message.contains(QLatin1String("%1")) ? message.arg(port) : message).toUtf8();
        QVERIFY2(outcome.err.contains(expected), qPrintable(reason(outcome)));
        QVERIFY(outcome.out.isEmpty());
        // Every wait here is bounded by -t 0.5 (a connect, a listener's first client).
        QVERIFY2(outcome.elapsed_ms < 4000, qPrintable(reason(outcome)));
    }

    // Standard output carries the device's data alone; the engine's lines go to standard
    // error, and only with --verbose.
    void diagnostics_only_on_standard_error()
    {
        // A new device for both passes: a PingPong made with the default of one round answers a
        // single request and after that only reads.
        for (const bool verbose : {false, true}) {
            PingPong device;
            QStringList args = {"-s", "PING 42", "-x", "PONG", "tcp", device.device.endpoint()};
            if (verbose)
                args.prepend(QStringLiteral("--verbose"));
            const Outcome outcome = clitest::run(args);
            CHECK_STATUS(outcome, 0);
            QCOMPARE(outcome.out, QByteArray("PONG 42\n"));
            // Checked in both directions: the engine's line has to be there with --verbose and has
            // to be absent without it.
            QCOMPARE(outcome.err.contains("mode:tcpc"), verbose);
        }
    }

    // Names between @ signs stand for paths in a temporary folder that does not exist before the
    // test runs. usage_errors() puts the real path both into the arguments and into the expected
    // message.
    void usage_errors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown option")
            << QStringList{"--bogus", "tcp", "127.0.0.1:1"} << "unknown option --bogus";
        QTest::newRow("missing value")
            << QStringList{"tcp", "127.0.0.1:1", "-x"} << "argument -x/--expect: expected a value";
        QTest::newRow("bad number") << QStringList{"-t", "soon", "tcp", "127.0.0.1:1"}
                                    << "'soon' is not a number of seconds";
        QTest::newRow("bad line ending")
            << QStringList{"--eol", "crcr", "tcp", "127.0.0.1:1"} << "'crcr' is not a line ending";
        QTest::newRow("no mode") << QStringList{} << "no mode given";
        QTest::newRow("unknown mode")
            << QStringList{"sctp", "127.0.0.1:1"} << "unknown mode 'sctp'";
        QTest::newRow("extra argument")
            << QStringList{"tcp", "127.0.0.1:1", "x"} << "unexpected argument 'x'";
        QTest::newRow("malformed endpoint")
            << QStringList{"tcp", "127.0.0.1"} << "malformed endpoint '127.0.0.1'";
        QTest::newRow("malformed escape")
            << QStringList{"-e", "-s", "\\q", "tcp", "127.0.0.1:1"} << "\\q is not an escape";
        QTest::newRow("malformed hex")
            << QStringList{"--send-hex", "4 8", "tcp", "127.0.0.1:1"} << "'4 8' is not hex bytes";
        QTest::newRow("invalid pattern")
            << QStringList{"-x", "a[", "tcp", "127.0.0.1:1"} << "invalid regular expression 'a['";
        QTest::newRow("--local with tcp-listen")
            << QStringList{"--local", "1", "tcp-listen", "1"} << "--local is for udp only";
        QTest::newRow("--peer with tcp") << QStringList{"--peer", "h:1", "tcp", "127.0.0.1:1"}
                                         << "--peer is for udp-listen only";
        QTest::newRow("answers file missing")
            << QStringList{"--answers", "/nonexistent/rules", "tcp", "127.0.0.1:1"}
            << "cannot read answers file '/nonexistent/rules'";
        QTest::newRow("answers file malformed")
            << QStringList{"--answers", "@RULES@", "tcp", "127.0.0.1:1"} << "@RULES@:3: ";
        // Refused without being read whole or waited on.
        QTest::newRow("answers file a device")
            << QStringList{"--answers", "/dev/zero", "tcp", "127.0.0.1:1"}
            << "cannot read answers file '/dev/zero': it is not a file but a device";
        QTest::newRow("answers file a pipe")
            << QStringList{"--answers", "@FIFO@", "tcp", "127.0.0.1:1"}
            << "cannot read answers file '@FIFO@': it is not a file but a device, a pipe";
        QTest::newRow("answers file a folder")
            << QStringList{"--answers", "@DIR@", "tcp", "127.0.0.1:1"}
            << "cannot read answers file '@DIR@': it is a folder";
        QTest::newRow("answers file too large")
            << QStringList{"--answers", "@LARGE@", "tcp", "127.0.0.1:1"}
            << "cannot read answers file '@LARGE@': it is larger than 4 MiB (4194304 bytes)";
        QTest::newRow("capture file that cannot be opened")
            << QStringList{"--capture", "/nonexistent/dir/capture", "tcp", "127.0.0.1:1"}
            << "cannot open capture file '/nonexistent/dir/capture'";
    }

    // A usage error is said on standard error after the usage line; nothing is connected and
    // nothing printed on standard output.
    void usage_errors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString rules = dir.filePath(QStringLiteral("rules"));
        QFile file(rules);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The pattern with the open bracket is on the third line, after the comment and the
        // section's heading, which is why the row expects ":3:" after the path.
        file.write("# a pattern that does not compile\n[answers]\n(unclosed\tREPLY\n");
        file.close();
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        // Nothing opens the writing end of this pipe. A program that opened it for reading in the
        // usual blocking way would hang, so the test passes only if the kind of file is found out
        // first.
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QFile large(dir.filePath(QStringLiteral("large")));
        // One byte over the limit: 4 * 1024 * 1024 + 1 is 4194305, against the 4194304 in the
        // message. resize() gives the file its length without the test writing any content.
        QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(4 * 1024 * 1024 + 1));
        large.close();
        const QList<std::pair<QString, QString>> places = {
            {QStringLiteral("@RULES@"), rules},
            {QStringLiteral("@FIFO@"), fifo},
            {QStringLiteral("@DIR@"), dir.path()},
            {QStringLiteral("@LARGE@"), large.fileName()}};
        for (const auto &[place, path] : places) {
            args.replaceInStrings(place, path);
            message.replace(place, path);
        }

        const Outcome outcome = clitest::run(args);
        CHECK_STATUS(outcome, 2);
        QVERIFY(outcome.out.isEmpty());
        const QByteArray usage =
            QByteArray::fromStdString(tandrel::cli::cli_usage_text("tandrel-cli"));
        // The usage text is taken from the program's own function, so a changed usage line needs
        // no change here. Its length then marks where the error message has to begin.
        QVERIFY2(outcome.err.startsWith(usage), outcome.err.constData());
        // One error, after the usage lines.
        const QByteArray error = outcome.err.mid(usage.size());
        QVERIFY2(error.startsWith("tandrel-cli: error: ") && error.count('\n') == 1
                     && error.endsWith('\n') && error.contains(message.toUtf8()),
                 outcome.err.constData());
        QVERIFY(!outcome.err.contains("connected"));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/nonexistent/dir/capture")));
    }

    void help_and_version()
    {
        const Outcome version = clitest::run({"-v"});
        CHECK_STATUS(version, 0);
        QCOMPARE(version.out, QByteArray(TANDREL_VERSION "\n"));
        QVERIFY(version.err.isEmpty());
        const Outcome help = clitest::run({"--help"});
        CHECK_STATUS(help, 0);
        // This list is kept by hand: a new option is looked for in the help only once its name has
        // been added here.
        for (const char *option :
             {"--send",    "--send-hex", "--expect",     "--timeout",   "--eol",      "--escapes",
              "--repeat",  "--interval", "--answers",    "--capture",   "--local",    "--peer",
              "--linger",  "--hex",      "--timestamps", "--show-sent", "--json",     "--quiet",
              "--verbose", "--help",     "--version",    "--raw",       "--keep-open"})
            QVERIFY2(help.out.contains(option), option);
        QVERIFY(help.err.isEmpty());
    }

    // Every byte, sent and received, can be read back from the hex dump.
    void hex_output_holds_every_byte()
    {
        // The data holds CR, LF and zero among its bytes, none of which may break a dump line. Its
        // 259 bytes are 16 lines of 16 and 3 more, so a padded line is read back too. END comes
        // last, so END$ is met only when the whole has arrived.
        const QByteArray data = every_byte_value() + "END";
        TcpDevice device([&data](RawPeer &peer) {
            // Six bytes, because --eol crlf adds two to the four of PING.
            if (peer.recv_exactly(6) != "PING\r\n")
                return;
            peer.send(data);
            wait_for_close(peer);
        });
        const Outcome outcome = clitest::run({"--hex", "--show-sent", "--eol", "crlf", "-s", "PING",
                                              "-x", "END$", "tcp", device.endpoint()});
        CHECK_STATUS(outcome, 0);
        QCOMPARE(dumped(outcome.out, '>'), QByteArray("PING\r\n"));
        QCOMPARE(dumped(outcome.out, '<'), data);
        QVERIFY(outcome.out.endsWith('\n'));
    }

    // The answer mixes bytes that are not valid UTF-8, a zero byte, a valid two-byte character and
    // a text that looks like an escape. Its length, 21, is given explicitly because a QByteArray
    // made from the literal alone would stop at the zero.
    void json_output_parses_back()
    {
        // The byte F9 and the four characters \xF9 of text must read differently.
        const QByteArray data = QByteArray("PONG \xff\xfe\x00\x01 \xc3\xa9 \xf9 \\xF9\r\n", 21);
        TcpDevice device([&data](RawPeer &peer) {
            if (peer.recv_exactly(5) != "PING\n")
                return;
            peer.send(data);
            wait_for_close(peer);
        });
        const Outcome outcome = clitest::run({"--json", "--show-sent", "--hex", "-s", "PING", "-x",
                                              "\\r\\n$", "tcp", device.endpoint()});
        CHECK_STATUS(outcome, 0);
        QByteArray sent;
        QByteArray received;
        QStringList directions;
        QStringList notes;
        qint64 last_time = 0;
        for (const QByteArray &line : outcome.out.split('\n')) {
            if (line.isEmpty())
                continue;
            QJsonParseError error;
            const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
            QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
            const QDateTime time =
                QDateTime::fromString(object.value("time").toString(), Qt::ISODateWithMs);
            QVERIFY(time.isValid());
            // Equal times are allowed, since two events may fall into the same millisecond. Only a
            // step backwards fails.
            QVERIFY(time.toMSecsSinceEpoch() >= last_time);
            last_time = time.toMSecsSinceEpoch();
            if (object.value("direction").toString() == QLatin1String("note")) {
                QVERIFY2(!object.contains("text") && !object.contains("hex"), line.constData());
                notes << object.value("note").toString();
                continue;
            }
            const QByteArray bytes = QByteArray::fromHex(object.value("hex").toString().toLatin1());
            QCOMPARE(object.value("bytes").toInt(), bytes.size());
            const QString text = object.value("text").toString();
            // The expected text comes from the program's own function, so this comparison alone
            // would not show an ambiguous escape. Turning the text back into bytes and comparing
            // them with the hex field is what shows that.
            const QByteArray readable = tandrel::cli::readable_bytes(bytes);
            QCOMPARE(text, QString::fromUtf8(readable.constData(), readable.size()));
            // Undone, the escapes give the bytes back: text tells every byte apart.
            QCOMPARE(tandrel::interpret_escapes(text).bytes.value_or(QByteArray()), bytes);
            QCOMPARE(object.value("peer").toString(), device.endpoint());
            const QString direction = object.value("direction").toString();
            // TCP may deliver the answer in several pieces, each giving an event. A direction is
            // noted only when it changes and the bytes are joined, so two "received" events in a
            // row still give the list sent, received.
            if (directions.isEmpty() || directions.last() != direction)
                directions << direction;
            (direction == QLatin1String("sent") ? sent : received) += bytes;
        }
        QCOMPARE(directions, (QStringList{"sent", "received"}));
        QCOMPARE(sent, QByteArray("PING\n"));
        QCOMPARE(received, data);
        // The tool's own words: where the connection began and ended.
        QCOMPARE(notes.value(0), QStringLiteral("connected: TCP Client to ") + device.endpoint());
        // value() gives an empty string for an index out of range, so a run without notes fails
        // the comparison instead of stopping the test program.
        QCOMPARE(notes.value(notes.size() - 1), QStringLiteral("disconnected"));
    }

    void answers_a_request_by_rule()
    {
        QTemporaryDir dir;
        const QString rules = dir.filePath(QStringLiteral("rules"));
        QFile file(rules);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The fields of a rule are separated by tabs. The file holds \d, \1 and \r\n as written,
        // backslashes included, and the program has to interpret them: for "PING 7" the group is 7
        // and the reply "PONG 7" with CR and LF.
        file.write("[answers]\n^PING (\\d+)\tPONG \\1\\r\\n\t0\n[commands]\nReset\tRESET\\r\\n\n");
        file.close();
        QByteArray answer;
        TcpDevice device([&answer](RawPeer &peer) {
            peer.send("PING 7\n");
            answer = peer.recv_exactly(8);
            // NEXT is sent only after the right reply, so the script's expect can be met only if
            // the rule has answered. Otherwise the run ends with an expect not met.
            if (answer == "PONG 7\r\n")
                peer.send("NEXT\n");
            wait_for_close(peer);
        });
        const Outcome outcome = clitest::run(
            {"--answers", rules, "--show-sent", "-x", "NEXT", "tcp", device.endpoint()});
        device.join();
        CHECK_STATUS(outcome, 0);
        QCOMPARE(answer, QByteArray("PONG 7\r\n"));
        QVERIFY2(outcome.out.contains("> PONG 7\r\n"), outcome.out.constData());
    }

    void repeats_the_script()
    {
        // The rounds have to match --repeat. With fewer, the device would stop answering and a
        // later run's expect would wait in vain.
        PingPong device(3, "PONG 9\n");
        const Outcome outcome = clitest::run({"--repeat", "3", "--interval", "50", "-s", "PING 42",
                                              "-x", "PONG 9", "tcp", device.device.endpoint()});
        device.device.join();
        CHECK_STATUS(outcome, 0);
        QCOMPARE(device.received, QByteArray("PING 42\nPING 42\nPING 42\n"));
        QCOMPARE(outcome.out, QByteArray("PONG 9\nPONG 9\nPONG 9\n"));
    }

    void capture_reads_back()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("capture.log"));
        PingPong device;
        // With -e the program turns \n into the line feed, and --eol none keeps it from adding
        // another. The device gets exactly the 8 bytes that it waits for, and the capture shows
        // them the same way.
        const Outcome outcome =
            clitest::run({"--capture", path, "--eol", "none", "-e", "-s", "PING 42\\n", "-x",
                          "PONG", "tcp", device.device.endpoint()});
        CHECK_STATUS(outcome, 0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const tandrel::CaptureReading reading = tandrel::read_capture(file.readAll());
        QCOMPARE(reading.error_line, 0);
        // The connection's start and end as notes, around what went each way.
        QCOMPARE(reading.entries.size(), 4);
        // The check of the size above also guards the indexes from here on: a QCOMPARE that fails
        // returns from the test.
        QCOMPARE(reading.entries[0].direction, tandrel::Direction::Note);
        QCOMPARE(reading.entries[0].bytes,
                 "connected: TCP Client to " + device.device.endpoint().toUtf8());
        QCOMPARE(reading.entries[1].direction, tandrel::Direction::Sent);
        QCOMPARE(reading.entries[1].bytes, QByteArray("PING 42\n"));
        QCOMPARE(reading.entries[2].direction, tandrel::Direction::Received);
        QCOMPARE(reading.entries[2].bytes, QByteArray("PONG 42\n"));
        QCOMPARE(reading.entries[3].direction, tandrel::Direction::Note);
        QCOMPARE(reading.entries[3].bytes, QByteArray("disconnected"));

        // A second run added to the file says where it starts.
        PingPong again;
        const Outcome second = clitest::run(
            {"--capture", path, "-s", "PING 42", "-x", "PONG", "tcp", again.device.endpoint()});
        CHECK_STATUS(second, 0);
        // The file is still open and at the end of its first reading, so it has to be rewound to
        // get both runs.
        file.seek(0);
        const QByteArray content = file.readAll();
        const QList<QByteArray> lines = content.split('\n');
        QCOMPARE(
            std::count_if(lines.begin(), lines.end(),
                          [](const QByteArray &line) { return line.startsWith("# started "); }),
            2);
        // Four entries from either run: connected, sent, received, disconnected. The "# started"
        // lines are not counted as entries.
        QCOMPARE(tandrel::read_capture(content).entries.size(), 8);
    }

    // A capture that cannot be written ends the run with the platform's reason, not quietly.
    void failing_capture_ends_the_run()
    {
        // On Linux /dev/full can be opened, but writing to it fails for lack of space. So the run
        // starts normally and fails later, unlike the capture path that is refused as a usage
        // error. The expect would hold the run for 20 s, so ending within 10 s shows that the
        // capture stopped it.
        PingPong device;
        const Outcome outcome = clitest::run({"--capture", "/dev/full", "-t", "20", "-s", "PING 42",
                                              "-x", "never", "tcp", device.device.endpoint()});
        CHECK_STATUS(outcome, 74);
        QVERIFY2(outcome.err.contains("capture to '/dev/full' stopped: no space left on device"),
                 outcome.err.constData());
        QVERIFY2(outcome.elapsed_ms < 10000, qPrintable(reason(outcome)));
    }

    // The next step follows within a few ms of the answer, not after a pause of the device:
    // the time from each PONG to the next PING, over 20 rounds.
    void expect_met_as_its_answer_arrives()
    {
        constexpr int ROUNDS = 20;
        std::vector<qint64> gaps_us;
        TcpDevice device([&gaps_us](RawPeer &peer) {
            QElapsedTimer answered;
            for (int i = 0; i < ROUNDS; ++i) {
                if (peer.recv_exactly(5) != "PING\n")
                    return;
                // In the first round the timer has not been started, so there is no earlier answer
                // to measure from: 20 rounds give 19 gaps.
                if (answered.isValid())
                    gaps_us.push_back(answered.nsecsElapsed() / 1000);
                peer.send("PONG\n");
                // Started after the answer is sent, so a gap covers the way to the program, its
                // matching and the way back of the next request, but not the device's own waiting.
                answered.start();
            }
            wait_for_close(peer);
        });
        const Outcome outcome = clitest::run({"-q", "--repeat", QString::number(ROUNDS), "-s",
                                              "PING", "-x", "^PONG\n$", "tcp", device.endpoint()});
        device.join();
        CHECK_STATUS(outcome, 0);
        // This also keeps the index of the median valid: with 19 sorted gaps it is 19 / 2 = 9, the
        // tenth, with nine on either side.
        QCOMPARE(int(gaps_us.size()), ROUNDS - 1);
        std::sort(gaps_us.begin(), gaps_us.end());
        // A burst framed by 0.2 s of quiet makes every round at least 200 ms; the median is
        // far below that even on a loaded machine.
        const qint64 median_us = gaps_us[gaps_us.size() / 2];
        QVERIFY2(median_us < 100000, qPrintable(QStringLiteral("median %1 us").arg(median_us)));
    }

    void udp_refusal_ends_a_client_at_once_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("script") << QStringList{"-s", "hello?", "-x", "never"} << QByteArray();
        // Here no expect follows to keep the run waiting. The refusal arrives after the last step
        // has been done and still has to decide the exit status.
        QTest::newRow("script that ends with the send")
            << QStringList{"-s", "hello?"} << QByteArray();
        QTest::newRow("standard input") << QStringList{} << QByteArray("hello?\n");
    }

    // "Port unreachable" for its datagram ends a UDP client at once with status 3, instead of
    // waiting out -t as if the device were silent.
    void udp_refusal_ends_a_client_at_once()
    {
        QFETCH(QStringList, script);
        QFETCH(QByteArray, input);
        // No socket is bound to this port, so the system itself answers the datagram with "port
        // unreachable". The 30 s of -t are far above the 10 s allowed, which tells a refusal
        // noticed from a time-out.
        const int port = loopback::free_port(tessary::Socket::Type::Udp);
        QElapsedTimer clock;
        clock.start();
        const std::unique_ptr<QProcess> cli = clitest::start(
            QStringList{"-t", "30"} + script + QStringList{"udp", clitest::on_loopback(port)},
            input, true);
        const Outcome outcome = clitest::finish(*cli, clock);
        CHECK_STATUS(outcome, 3);
        QVERIFY2(
            outcome.err.contains(QStringLiteral("tandrel-cli: connection refused by 127.0.0.1:%1\n")
                                     .arg(port)
                                     .toUtf8()),
            outcome.err.constData());
        QVERIFY2(outcome.elapsed_ms < 10000, qPrintable(reason(outcome)));
    }

    void udp_client_script()
    {
        const tessary::SocketPtr device = loopback::bound_udp();
        std::pair<QByteArray, tessary::PeerAddress> request;
        std::thread player([&device, &request] {
            // The time-out lets the thread end even if the program sends nothing. The error is
            // caught because an exception leaving a thread's function would terminate the test
            // program. request then stays empty and fails the comparison below.
            device->set_timeout(10.0);
            try {
                request = device->recvfrom(64);
                device->sendto("PONG\n", request.second);
            } catch (const tessary::Error &) {
            }
        });
        // The hex bytes are sent as they are, without a line ending: the last of them, 0a, is the
        // only line feed that the device receives.
        const Outcome outcome =
            clitest::run({"--send-hex", "50 49 4e 47 0a", "-x", "^PONG\\n$", "udp",
                          clitest::on_loopback(device->local_name().port)});
        // Joined before the first check, because a check that fails returns, and destroying a
        // thread that has not been joined terminates the test program. It also makes request ready
        // to read.
        player.join();
        CHECK_STATUS(outcome, 0);
        QCOMPARE(request.first, QByteArray("PING\n"));
        QCOMPARE(outcome.out, QByteArray("PONG\n"));
    }

    // A UDP server meets its expectation with a datagram and answers that datagram's sender,
    // never another one.
    void udp_server_answers_its_first_sender()
    {
        const int port = loopback::free_port(tessary::Socket::Type::Udp);
        const std::unique_ptr<QProcess> cli = clitest::start(
            {"-x", "^HELLO", "-s", "WELCOME", "udp-listen", clitest::on_loopback(port)});
        // A datagram sent before the program has bound its port would be lost, and nothing would
        // send it again.
        QVERIFY(loopback::wait_until([port] { return clitest::udp_bound(port); }));
        const tessary::SocketPtr first = loopback::bound_udp();
        const tessary::SocketPtr second = loopback::bound_udp();
        // HELLO goes first and makes its sender the one to answer. OTHER comes from a second
        // socket, and the silence checked there shows that the reply was not sent to whoever wrote
        // last.
        first->sendto("HELLO", {loopback::HOST, port});
        second->sendto("OTHER", {loopback::HOST, port});
        first->set_timeout(5.0);
        QCOMPARE(first->recvfrom(64).first, QByteArray("WELCOME\n"));
        QVERIFY(loopback::stays_silent(second, 0.3));
        const Outcome outcome = clitest::finish(*cli);
        CHECK_STATUS(outcome, 0);
        QVERIFY2(outcome.err.contains("first datagram from 127.0.0.1:"
                                      + QByteArray::number(first->local_name().port)),
                 outcome.err.constData());
    }

    void tcp_server_waits_for_its_client()
    {
        const int port = loopback::free_port(tessary::Socket::Type::Tcp);
        const std::unique_ptr<QProcess> cli = clitest::start(
            {"--json", "-s", "READY?", "-x", "YES", "tcp-listen", clitest::on_loopback(port)});
        QVERIFY(loopback::wait_until([port] { return loopback::listening(port); }));
        const std::unique_ptr<RawPeer> client = RawPeer::connect_to(port);
        QVERIFY(client);
        QCOMPARE(client->recv_exactly(7), QByteArray("READY?\n"));
        client->send("YES\n");
        const Outcome outcome = clitest::finish(*cli);
        CHECK_STATUS(outcome, 0);
        // The device's data, and as events of their own which client it came from.
        QList<QJsonObject> received;
        QStringList notes;
        // Trimmed first, because the line feed at the end would give an empty last piece, which
        // would be counted as a received event.
        for (const QByteArray &json : outcome.out.trimmed().split('\n')) {
            const QJsonObject line = QJsonDocument::fromJson(json).object();
            if (line.value("direction").toString() == QLatin1String("note"))
                notes << line.value("note").toString();
            else
                received << line;
        }
        // --show-sent is not given, so READY? makes no event and the client's YES is the only one
        // with data. The check also guards received[0].
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0].value("text").toString(), QStringLiteral("YES\n"));
        const QString peer = received[0].value("peer").toString();
        QCOMPARE(peer, QStringLiteral("127.0.0.1:%1").arg(client->local_port()));
        QVERIFY2(notes.contains(QStringLiteral("client %1 connected").arg(peer)),
                 qPrintable(notes.join(QLatin1Char('|'))));
    }

    void interrupted_script_ends_with_130()
    {
        std::atomic<bool> accepted{false};
        TcpDevice device([&accepted](RawPeer &peer) {
            accepted = true;
            wait_for_close(peer);
        });
        QElapsedTimer clock;
        clock.start();
        const std::unique_ptr<QProcess> cli =
            clitest::start({"-t", "60", "-x", "never", "tcp", device.endpoint()});
        // The signal waits until the program has connected. Sent earlier, it could reach a process
        // that is still starting and end it before it is ready to handle an interrupt.
        QVERIFY(loopback::wait_until([&accepted] { return accepted.load(); }, 10000));
        QCOMPARE(::kill(pid_t(cli->processId()), SIGINT), 0);
        const Outcome outcome = clitest::finish(*cli, clock);
        device.join();
        // 130 is the shell's convention for a program ended by SIGINT, 128 + 2. The expect would
        // wait 60 s, so ending within 10 s can only come from the signal.
        CHECK_STATUS(outcome, 130);
        QVERIFY2(outcome.err.contains("interrupted"), outcome.err.constData());
        QVERIFY2(outcome.elapsed_ms < 10000, qPrintable(reason(outcome)));
    }

    // The program runs without a display: it links none of Qt's display libraries.
    void needs_no_display_libraries()
    {
        QProcess ldd;
        ldd.start(QStringLiteral("ldd"), {clitest::program()});
        QVERIFY(ldd.waitForFinished(10000));
        const QByteArray libraries = ldd.readAllStandardOutput();
        // Looked for first to show that ldd worked and that Qt is linked dynamically. Without it,
        // an empty list would pass the two checks that follow.
        QVERIFY2(libraries.contains("libQt5Core"), libraries.constData());
        QVERIFY2(!libraries.contains("libQt5Gui"), libraries.constData());
        QVERIFY2(!libraries.contains("libQt5Widgets"), libraries.constData());
    }

    // --profile without a mode: the profile's connection and line ending (its view is the
    // window's: the output stays plain); a malformed one is a usage error that names its line.
    void a_profile_gives_the_connection()
    {
        PingPong ping;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bench.profile"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The profile is written after the device is made, because it has to hold the device's
        // port. Names and values are separated by tabs. Its crlf makes "PING 1" the 8 bytes that
        // PingPong reads, and its hex view must leave the output plain.
        file.write("[connection]\nmode\ttcp\nremote\t" + ping.device.endpoint().toUtf8()
                   + "\nline ending\tcrlf\n[view]\nhex\ton\n");
        file.close();
        const Outcome outcome = clitest::run({"--profile", path, "-s", "PING 1", "-x", "PONG 42"});
        ping.device.join();
        CHECK_STATUS(outcome, 0);
        QCOMPARE(ping.received, QByteArray("PING 1\r\n"));
        QCOMPARE(outcome.out, QByteArray("PONG 42\n"));
        QVERIFY2(
            outcome.err.contains(("connected: TCP client to " + ping.device.endpoint()).toUtf8()),
            qPrintable(clitest::reason(outcome)));

        // The same file is written anew, and Truncate removes the first profile. The bad value is
        // on the third line and differs from the accepted one only in its capitals. No device is
        // needed, as the run ends before connecting.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[connection]\nmode\ttcp\nline ending\tCRLF\n");
        file.close();
        const Outcome refused = clitest::run({"--profile", path});
        CHECK_STATUS(refused, 2);
        QVERIFY2(refused.err.contains((path + ":3: \"CRLF\" is not a line ending").toUtf8()),
                 qPrintable(clitest::reason(refused)));
    }
};

// Gives the tests an application object without a display, which is enough for processes and
// timers. The moc file below has to be included because the class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestCliScript)
#include "tst_cli_script.moc"
