// tandrel-cli without a script: the lines of standard input go to the device, what it sends
// comes out on standard output, until the input ends, the device goes, or Ctrl+C.

#include "clitest.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <sys/types.h>
#include <thread>

using clitest::Outcome;
using clitest::TcpDevice;
using loopback::RawPeer;

namespace {

void wait_for_close(RawPeer &peer) { peer.recv_exactly(1 << 20, 5000); }

// Reads the process's standard output until it holds `text` or 10 s have passed.
bool output_shows(QProcess &process, QByteArray &out, const QByteArray &text)
{
    QDeadlineTimer deadline(10000);
    while (!out.contains(text) && !deadline.hasExpired()) {
        process.waitForReadyRead(100);
        out += process.readAllStandardOutput();
    }
    return out.contains(text);
}

} // namespace

class TestCliInteractive : public QObject {
    Q_OBJECT

private slots:
    // Lines reach the device with the line ending (a line's own CR LF or LF taken off); its
    // answer comes out; the end of input with --linger 0 ends the session at once.
    void lines_through_a_pipe()
    {
        QByteArray got;
        TcpDevice device([&got](RawPeer &peer) {
            got = peer.recv_exactly(14);
            if (got == "hello\r\nworld\r\n")
                peer.send("ANSWER\n");
            wait_for_close(peer);
        });
        const std::unique_ptr<QProcess> cli = clitest::start(
            {"--eol", "crlf", "--linger", "0", "tcp", device.endpoint()}, "hello\nworld\r\n", true);
        QByteArray out;
        QVERIFY(output_shows(*cli, out, "ANSWER\n"));
        QElapsedTimer clock;
        clock.start();
        cli->closeWriteChannel();
        Outcome outcome = clitest::finish(*cli, clock);
        device.join();
        CHECK_STATUS(outcome, 0);
        QCOMPARE(got, QByteArray("hello\r\nworld\r\n"));
        QCOMPARE(out + outcome.out, QByteArray("ANSWER\n"));
        QVERIFY2(outcome.elapsed_ms < 2000, qPrintable(reason(outcome)));
    }

    // What the device sends after the last line still comes out within the linger.
    void late_answers_within_the_linger()
    {
        TcpDevice device([](RawPeer &peer) {
            if (peer.recv_exactly(4) == "ask\n")
                peer.send("late answer\n");
            wait_for_close(peer);
        });
        const Outcome outcome = clitest::run(
            {"--linger", "3", "--timestamps", "--show-sent", "tcp", device.endpoint()}, "ask\n");
        CHECK_STATUS(outcome, 0);
        // The exchange between the notes of the connection's start and end.
        const QList<QByteArray> lines = outcome.out.split('\n');
        QCOMPARE(lines.size(), 6);
        QVERIFY2(lines[0].endsWith(" * connected: TCP Client to " + device.endpoint().toUtf8()),
                 outcome.out.constData());
        QVERIFY2(lines[1].endsWith(" > ask"), outcome.out.constData());
        QVERIFY2(lines[2].endsWith(" < late answer"), outcome.out.constData());
        QVERIFY2(lines[4].endsWith(" * disconnected"), outcome.out.constData());
    }

    // The linger is quiet after the end of input: a device that is still sending is not cut
    // off in the middle of it.
    void linger_waits_for_quiet()
    {
        TcpDevice device([](RawPeer &peer) {
            for (int i = 0; i < 30; ++i) {
                peer.send("tick " + QByteArray::number(i) + '\n');
                QThread::msleep(100);
            }
        });
        const Outcome outcome = clitest::run({"--linger", "1", "tcp", device.endpoint()});
        device.join();
        CHECK_STATUS(outcome, 0);
        QCOMPARE(outcome.out.count('\n'), 30);
        QVERIFY(outcome.out.endsWith("tick 29\n"));
    }

    void many_lines_all_arrive()
    {
        constexpr int LINES = 2000;
        QByteArray input;
        for (int i = 0; i < LINES; ++i)
            input += QByteArray("line ") + QByteArray::number(i).rightJustified(4, '0') + '\n';
        QByteArray got;
        TcpDevice device([&got, size = input.size()](RawPeer &peer) {
            got = peer.recv_exactly(size, 10000);
            wait_for_close(peer);
        });
        const Outcome outcome =
            clitest::run({"-q", "--linger", "0", "tcp", device.endpoint()}, input, 60000);
        device.join();
        CHECK_STATUS(outcome, 0);
        QCOMPARE(got, input);
        QVERIFY2(outcome.err.isEmpty(), outcome.err.constData());
    }

    void device_ends_the_session_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("closes") << false << 0 << "the device closed the connection";
        QTest::newRow("resets") << true << 4 << "the device reset the connection";
    }

    void device_ends_the_session()
    {
        QFETCH(bool, reset);
        QFETCH(int, status);
        QFETCH(QString, message);
        TcpDevice device([reset](RawPeer &peer) {
            if (peer.recv_exactly(4) != "bye\n")
                return;
            if (!reset)
                peer.send("BYE\n");
            if (reset)
                peer.reset();
        });
        // The input stays open: the device's end, not the input's, ends the session.
        const std::unique_ptr<QProcess> cli =
            clitest::start({"tcp", device.endpoint()}, "bye\n", true);
        const Outcome outcome = clitest::finish(*cli);
        CHECK_STATUS(outcome, status);
        QVERIFY2(outcome.err.contains(message.toUtf8()), outcome.err.constData());
        if (!reset)
            QCOMPARE(outcome.out, QByteArray("BYE\n"));
    }

    // A device that sends much more than a slow reader of the output takes at once, and then
    // closes: everything it sent comes out before the session ends.
    void all_of_a_flood_comes_out_before_the_end()
    {
        QByteArray data;
        for (int i = 0; data.size() < 6 * 1024 * 1024; ++i)
            data += QByteArray::number(i) + ' ';
        TcpDevice device([&data](RawPeer &peer) { peer.send(data); });
        const std::unique_ptr<QProcess> cli =
            clitest::start({"--linger", "60", "tcp", device.endpoint()});
        // The program takes it all (its queue holds more) while its output backs up.
        device.join();
        QByteArray out;
        QDeadlineTimer deadline(60000);
        while (cli->state() != QProcess::NotRunning && !deadline.hasExpired()) {
            cli->waitForReadyRead(50);
            out += cli->readAllStandardOutput();
            QThread::msleep(20); // a slow reader, about 64 KiB (a pipe's worth) each turn
        }
        Outcome outcome = clitest::finish(*cli);
        outcome.out = out + outcome.out;
        CHECK_STATUS(outcome, 0);
        QCOMPARE(outcome.out.size(), data.size());
        QVERIFY(outcome.out == data);
        QVERIFY2(outcome.err.contains("the device closed the connection"), outcome.err.constData());
    }

    void escapes_in_lines()
    {
        QByteArray got;
        TcpDevice device([&got](RawPeer &peer) {
            got = peer.recv_exactly(9);
            wait_for_close(peer);
        });
        const Outcome outcome =
            clitest::run({"-e", "--eol", "none", "--linger", "0", "tcp", device.endpoint()},
                         "a\\tb\\x00\n\\q broken\nc\\r\\n\n\\xff\\\\\n");
        device.join();
        CHECK_STATUS(outcome, 0);
        QCOMPARE(got, QByteArray("a\tb\0c\r\n\xff\\", 9));
        QVERIFY2(
            outcome.err.contains("line not sent: malformed escape at character 1: \\q is not an "
                                 "escape"),
            outcome.err.constData());
    }

    // An echoing device and a rule that answers its own echo: the rule is stopped, and said to
    // be, instead of talking to the device for ever.
    void an_answer_loop_is_stopped()
    {
        QTemporaryDir dir;
        const QString rules = dir.filePath(QStringLiteral("rules"));
        QFile file(rules);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[answers]\n^x\tx\\n\t0\n");
        file.close();
        int echoes = 0;
        TcpDevice device([&echoes](RawPeer &peer) {
            for (; echoes < 100; ++echoes) { // bounded: the rule must stop long before
                const QByteArray got = peer.recv_exactly(2, 5000);
                if (got.size() < 2)
                    return;
                peer.send(got);
            }
        });
        const Outcome outcome = clitest::run(
            {"-q", "--answers", rules, "--linger", "4", "tcp", device.endpoint()}, "x\n");
        device.join();
        CHECK_STATUS(outcome, 0);
        QVERIFY2(
            outcome.err.contains("answer rule 1 (^x) stopped: it kept answering its own reply"),
            outcome.err.constData());
        QVERIFY2(echoes < 100, qPrintable(QString::number(echoes)));
    }

    // A client that resets its connection before the server has accepted it (a port check,
    // say) has no address left to tell: it is "a client", never one of an empty address.
    void client_gone_before_it_was_accepted()
    {
        const int port = loopback::free_port(tessary::Socket::Type::Tcp);
        const std::unique_ptr<QProcess> cli =
            clitest::start({"-k", "tcp-listen", clitest::on_loopback(port)}, {}, true);
        QVERIFY(loopback::wait_until([port] { return loopback::listening(port); }));
        QByteArray err;
        const auto err_shows = [&](const QByteArray &text) {
            QDeadlineTimer deadline(10000);
            while (!err.contains(text) && !deadline.hasExpired()) {
                cli->waitForReadyRead(50);
                err += cli->readAllStandardError();
            }
            return err.contains(text);
        };
        const std::unique_ptr<RawPeer> first = RawPeer::connect_to(port);
        QVERIFY(first);
        QVERIFY2(err_shows(" connected\n"), err.constData());
        const std::unique_ptr<RawPeer> second = RawPeer::connect_to(port);
        QVERIFY(second);
        QVERIFY2(err_shows("waits for its turn"), err.constData());
        // Queued behind the one held for its turn, and reset there.
        const std::unique_ptr<RawPeer> third = RawPeer::connect_to(port);
        QVERIFY(third);
        third->reset();
        first->close_orderly();
        second->close_orderly();
        QVERIFY2(err_shows("a client reset the connection"), err.constData());
        QCOMPARE(::kill(pid_t(cli->processId()), SIGTERM), 0);
        Outcome outcome = clitest::finish(*cli);
        outcome.err.prepend(err);
        CHECK_STATUS(outcome, 0);
        QVERIFY2(!outcome.err.contains("client :"), outcome.err.constData());
        QVERIFY2(outcome.err.contains("a client connected"), outcome.err.constData());
    }

    void a_server_holds_lines_until_its_client_comes()
    {
        const int port = loopback::free_port(tessary::Socket::Type::Tcp);
        const std::unique_ptr<QProcess> cli = clitest::start(
            {"--linger", "0", "tcp-listen", clitest::on_loopback(port)}, "early\n", true);
        QVERIFY(loopback::wait_until([port] { return loopback::listening(port); }));
        const std::unique_ptr<RawPeer> client = RawPeer::connect_to(port);
        QVERIFY(client);
        QCOMPARE(client->recv_exactly(6), QByteArray("early\n"));
        client->send("thanks\n");
        QByteArray out;
        QVERIFY(output_shows(*cli, out, "thanks\n"));
        cli->closeWriteChannel();
        const Outcome outcome = clitest::finish(*cli);
        CHECK_STATUS(outcome, 0);
        QVERIFY2(outcome.err.contains("client 127.0.0.1:"), outcome.err.constData());
    }

    void interrupt_ends_the_session_with_0()
    {
        std::atomic<bool> got_line{false};
        TcpDevice device([&got_line](RawPeer &peer) {
            got_line = peer.recv_exactly(3) == "hi\n";
            wait_for_close(peer);
        });
        const std::unique_ptr<QProcess> cli =
            clitest::start({"tcp", device.endpoint()}, "hi\n", true);
        QVERIFY(loopback::wait_until([&got_line] { return got_line.load(); }, 10000));
        QCOMPARE(::kill(pid_t(cli->processId()), SIGTERM), 0);
        const Outcome outcome = clitest::finish(*cli);
        device.join();
        CHECK_STATUS(outcome, 0);
        QVERIFY2(outcome.err.contains("interrupted"), outcome.err.constData());
    }

    void interrupt_ends_the_session_while_output_is_held_data()
    {
        QTest::addColumn<int>("signal_number");
        QTest::addColumn<bool>("errors_held_too");
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGINT") << int(SIGINT) << false;
        QTest::newRow("SIGTERM, standard error held too") << int(SIGTERM) << true;
    }

    // Standard output is a pipe into a program that never reads (| sleep 60, a pager held):
    // the device's data waits, bounded, behind it, and Ctrl+C or SIGTERM still ends the run.
    void interrupt_ends_the_session_while_output_is_held()
    {
        QFETCH(int, signal_number);
        QFETCH(bool, errors_held_too);
        std::atomic<bool> held{false};
        std::atomic<bool> ended{false};
        TcpDevice device([&](RawPeer &peer) {
            QByteArray lines;
            for (int i = 0; i < 1000; ++i)
                lines += QByteArray::number(i).rightJustified(63, '.') + '\n';
            // Until the program takes nothing more for a while: everything on the way is full.
            QDeadlineTimer deadline(60000);
            while (!ended && !deadline.hasExpired()) {
                if (!peer.send_within(lines, 500)) {
                    held = true;
                    break;
                }
            }
            wait_for_close(peer);
        });
        QProcess reader; // never reads
        reader.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(reader.waitForStarted(10000));
        QProcess cli;
        cli.setProgram(clitest::program());
        cli.setArguments({QStringLiteral("tcp"), device.endpoint()});
        if (errors_held_too)
            cli.setProcessChannelMode(QProcess::MergedChannels);
        cli.setStandardOutputProcess(&reader);
        cli.start();
        QVERIFY(cli.waitForStarted(10000));
        const bool came = loopback::wait_until([&held] { return held.load(); }, 60000);
        ended = true;
        QVERIFY(came);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(::kill(pid_t(cli.processId()), signal_number), 0);
        const Outcome outcome = clitest::finish(cli, clock, 5000);
        reader.kill();
        reader.waitForFinished(5000);
        device.join();
        CHECK_STATUS(outcome, 0);
        if (!errors_held_too)
            QVERIFY2(outcome.err.contains("interrupted"), outcome.err.constData());
    }

    void unreadable_input_is_told_data()
    {
        // How the shell gives standard input: "< path", or "0> path" (opened for writing).
        QTest::addColumn<QString>("redirection");
        QTest::addColumn<QByteArray>("words");
        QTest::newRow("a directory") << "<\"$TANDREL_INPUT\"" << QByteArray("is a directory");
        QTest::newRow("opened for writing only")
            << "0>>\"$TANDREL_INPUT/file\"" << QByteArray("bad file descriptor");
    }

    // Standard input that cannot be read ends the run with its own status and says why, as
    // any other failure does; it is not taken for the end of the input.
    void unreadable_input_is_told()
    {
        QFETCH(QString, redirection);
        QFETCH(QByteArray, words);
        TcpDevice device(wait_for_close);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess cli;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TANDREL_INPUT"), dir.path());
        cli.setProcessEnvironment(environment);
        cli.setProgram(QStringLiteral("sh"));
        cli.setArguments({QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\" ") + redirection,
                          clitest::program(), QStringLiteral("tcp"), device.endpoint()});
        cli.start();
        const Outcome outcome = clitest::finish(cli);
        device.join();
        CHECK_STATUS(outcome, 66);
        QVERIFY2(outcome.err.contains("standard input cannot be read: " + words),
                 outcome.err.constData());
    }

    void raw_both_ways_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("tcp") << "tcp";
        QTest::newRow("udp") << "udp";
    }

    // --raw: every byte value, CR LF and a missing last line feed go out exactly as read, and
    // the device's bytes come out exactly as received.
    void raw_both_ways()
    {
        QFETCH(QString, mode);
        QByteArray input;
        for (int value = 0; value < 256; ++value)
            input += char(value);
        input += "line\r\nno line feed";
        const QByteArray answer = input + QByteArray("\\xF9\xF9", 5);
        QByteArray got;
        std::unique_ptr<TcpDevice> tcp;
        tessary::SocketPtr udp;
        std::thread udp_player;
        QString endpoint;
        if (mode == QLatin1String("tcp")) {
            tcp = std::make_unique<TcpDevice>([&](RawPeer &peer) {
                got = peer.recv_exactly(input.size());
                peer.send(answer); // and closes: the end of the session
            });
            endpoint = tcp->endpoint();
        } else {
            udp = loopback::bound_udp();
            endpoint = clitest::on_loopback(udp->local_name().port);
            udp_player = std::thread([&] {
                udp->set_timeout(10.0);
                try {
                    const auto [datagram, from] = udp->recvfrom(65536);
                    got = datagram;
                    udp->sendto(answer, from);
                } catch (const tessary::Error &) {
                }
            });
        }
        // Written in one go: on a datagram connection one read is one datagram.
        const Outcome outcome = clitest::run({"--raw", "--linger", "3", mode, endpoint}, input);
        if (tcp)
            tcp->join();
        if (udp_player.joinable())
            udp_player.join();
        CHECK_STATUS(outcome, 0);
        QCOMPARE(got, input);
        QCOMPARE(outcome.out, answer);
    }

    void end_of_data_both_ways_data()
    {
        QTest::addColumn<bool>("device_ends_first");
        QTest::newRow("the device ends its data first, and reads on") << true;
        QTest::newRow("the device answers at the end of the data") << false;
    }

    // A TCP connection carries the end of the data each way on its own, as ncat and socat use
    // it: the input still goes out whole after the device has ended what it sends, and at the
    // end of the input the device is told, so that it can answer and close well before the
    // linger has passed.
    void end_of_data_both_ways()
    {
        QFETCH(bool, device_ends_first);
        QByteArray input(1024 * 1024, '\0');
        for (int i = 0; i < input.size(); ++i)
            input[i] = char(i * 7 + i / 4096);
        QByteArray got;
        TcpDevice device([&](RawPeer &peer) {
            if (device_ends_first)
                peer.shutdown_sending();
            got = peer.recv_exactly(input.size() + 1, 10000); // up to the end of the data
            if (!device_ends_first)
                peer.send("GOT " + QByteArray::number(got.size()) + '\n');
        });
        const Outcome outcome =
            clitest::run({"--raw", "--linger", "30", "tcp", device.endpoint()}, input);
        device.join();
        CHECK_STATUS(outcome, 0);
        QVERIFY(got == input);
        QCOMPARE(outcome.out, device_ends_first ? QByteArray() : QByteArray("GOT 1048576\n"));
        QVERIFY2(outcome.err.contains("the device closed the connection"), outcome.err.constData());
        QVERIFY2(outcome.elapsed_ms < 15000, qPrintable(reason(outcome)));
    }

    // Without --raw the text stays unambiguous: a backslash of the data is shown as \\, so
    // the byte F9 and the text \xF9 never print alike.
    void text_output_tells_bytes_from_escapes()
    {
        TcpDevice device([](RawPeer &peer) { peer.send(QByteArray("\\xF9 \xF9 \xC3\xA9\n", 10)); });
        const Outcome outcome = clitest::run({"tcp", device.endpoint()});
        CHECK_STATUS(outcome, 0);
        QCOMPARE(outcome.out, QByteArray("\\\\xF9 \\xF9 \xC3\xA9\n"));
    }

    void large_line_to_a_slow_device_data()
    {
        QTest::addColumn<int>("reads"); // of 64 KiB each, 6 ms apart (about 10 MB/s)
        QTest::addColumn<bool>("raw");
        QTest::addColumn<int>("status");
        QTest::newRow("the device reads it all") << 1000 << false << 0;
        QTest::newRow("the device stops reading") << 16 << false << 5;
        QTest::newRow("raw, the device reads it all") << 1000 << true << 0;
        QTest::newRow("raw, the device stops reading") << 16 << true << 5;
    }

    // An 8 MB line from a file to a device that reads about 10 MB/s arrives whole; to a device
    // that stops reading, the run ends non-zero and says how much of the input went out (raw,
    // where it goes in many sends, of the whole input too).
    void large_line_to_a_slow_device()
    {
        QFETCH(int, reads);
        QFETCH(bool, raw);
        QFETCH(int, status);
        QByteArray line(8 * 1024 * 1024, 'x');
        for (int i = 0; i < line.size(); i += 4096)
            line[i] = char('a' + (i / 4096) % 26);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile input(dir.filePath(QStringLiteral("input")));
        QVERIFY(input.open(QIODevice::WriteOnly) && input.write(line + '\n') == line.size() + 1);
        input.close();
        QByteArray got;
        std::atomic<bool> cli_ended{false};
        TcpDevice device([&, reads, size = line.size() + 1](RawPeer &peer) {
            for (int i = 0; i < reads && got.size() < size; ++i) {
                const QByteArray part = peer.recv_exactly(qMin(65536, size - got.size()));
                if (part.isEmpty())
                    return;
                got += part;
                QThread::msleep(6);
            }
            if (got.size() == size) {
                wait_for_close(peer);
                return;
            }
            // Reads nothing more, until the program has ended (at most a minute).
            QDeadlineTimer patience(60000);
            while (!cli_ended.load() && !patience.hasExpired())
                QThread::msleep(50);
        });
        QStringList args{"--linger", "0", "tcp", device.endpoint()};
        if (raw)
            args.prepend(QStringLiteral("--raw"));
        QProcess cli;
        cli.setProgram(clitest::program());
        cli.setArguments(args);
        cli.setStandardInputFile(input.fileName());
        cli.start();
        const Outcome outcome = clitest::finish(cli, {}, 60000);
        cli_ended = true;
        device.join();
        CHECK_STATUS(outcome, status);
        if (status == 0) {
            QVERIFY(got == line + '\n');
            return;
        }
        static const QRegularExpression partly(
            QStringLiteral("input partly sent: (\\d+) of 8388609 bytes \\(the device stopped "
                           "reading\\)"));
        const QRegularExpressionMatch match = partly.match(QString::fromUtf8(outcome.err));
        QVERIFY2(match.hasMatch(), outcome.err.constData());
        QVERIFY(match.captured(1).toLongLong() < 8388609);
    }

    void empty_input_with_no_linger_ends_at_once()
    {
        TcpDevice device([](RawPeer &peer) { wait_for_close(peer); });
        const Outcome outcome = clitest::run({"--linger", "0", "tcp", device.endpoint()});
        device.join();
        CHECK_STATUS(outcome, 0);
        QVERIFY(device.accepted());
        QVERIFY(outcome.out.isEmpty());
        QVERIFY2(outcome.elapsed_ms < 2000, qPrintable(reason(outcome)));
    }
};

QTEST_GUILESS_MAIN(TestCliInteractive)
#include "tst_cli_interactive.moc"
