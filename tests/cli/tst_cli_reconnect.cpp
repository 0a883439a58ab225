// tandrel-cli --reconnect against devices of the test that go away and come back: a TCP device
// on 127.0.0.1 that closes or resets, refuses while it reboots and listens again on its port;
// a serial device on a pseudo-terminal pair pulled out and put back. Standard error says when
// it went and when the program is connected again; input and automatic answers go on.

#include "clitest.h"
#include "ptypair.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

using clitest::Outcome;
using loopback::RawListener;
using loopback::RawPeer;
using ptypair::DeviceEnd;
using ptypair::PtyPair;

namespace {

// Reads the process's standard error (or output) until it holds text or 10 s have passed.
bool shows(QProcess &process, QByteArray &seen, const QByteArray &text, bool error = true)
{
    QDeadlineTimer deadline(10000);
    while (!seen.contains(text) && !deadline.hasExpired()) {
        process.waitForReadyRead(100);
        seen += error ? process.readAllStandardError() : process.readAllStandardOutput();
    }
    return seen.contains(text);
}

// A line typed on the program's standard input, written now.
void type(QProcess &process, const QByteArray &line)
{
    process.write(line);
    while (process.bytesToWrite() > 0 && process.waitForBytesWritten(5000)) {
    }
}

// Ctrl+C: without a script the run ends with 0.
Outcome interrupt(QProcess &process)
{
    ::kill(pid_t(process.processId()), SIGINT);
    return clitest::finish(process);
}

} // namespace

class TestCliReconnect : public QObject {
    Q_OBJECT

private slots:
    // Lines of standard input reach the device in both of its lives; between them the device
    // refuses (it reboots), which -v tells.
    void a_tcp_device_that_reboots_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::newRow("closed") << false;
        QTest::newRow("reset") << true;
    }

    void a_tcp_device_that_reboots()
    {
        QFETCH(bool, reset);
        auto listener = std::make_unique<RawListener>();
        const int port = listener->port();
        const QString where = clitest::on_loopback(port);
        const std::unique_ptr<QProcess> cli =
            clitest::start({"--reconnect", "--verbose", "tcp", where}, "one\n", true);
        std::unique_ptr<RawPeer> peer = listener->accept();
        QVERIFY(peer);
        QCOMPARE(peer->recv_exactly(4), QByteArray("one\n"));
        peer->send("first life\n");
        QByteArray out;
        QVERIFY(shows(*cli, out, "first life\n", false));

        listener.reset();
        reset ? peer->reset() : peer->close_orderly();
        QByteArray err;
        QVERIFY2(shows(*cli, err,
                       reset ? "the device reset the connection (connection reset by peer); "
                               "reconnecting\n"
                             : "the device closed the connection; reconnecting\n"),
                 err.constData());
        QVERIFY2(shows(*cli, err, "reconnect attempt 1 failed: connection refused"),
                 err.constData());
        listener = std::make_unique<RawListener>(port);
        peer = listener->accept();
        QVERIFY(peer);
        QVERIFY2(shows(*cli, err, ("reconnected: TCP client to " + where + " (attempt ").toUtf8()),
                 err.constData());
        type(*cli, "two\n");
        QCOMPARE(peer->recv_exactly(4), QByteArray("two\n"));
        peer->send("second life\n");
        QVERIFY(shows(*cli, out, "second life\n", false));

        const Outcome outcome = interrupt(*cli);
        CHECK_STATUS(outcome, 0);
        // The reset is told once, as the reason of the reconnect.
        QVERIFY2(!(err + outcome.err).contains("the connection failed"), err.constData());
        QCOMPARE(out + outcome.out, QByteArray("first life\nsecond life\n"));
    }

    // Standing in with --answers, its input at its end from the start: the rules answer the
    // device again once it is back, until Ctrl+C.
    void answers_go_on_after_a_reconnect()
    {
        QTemporaryDir dir;
        const QString rules = dir.filePath(QStringLiteral("rules"));
        QFile file(rules);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[answers]\n^PING (\\d+)\tPONG \\1\\n\t0\n");
        file.close();
        auto listener = std::make_unique<RawListener>();
        const int port = listener->port();
        const std::unique_ptr<QProcess> cli =
            clitest::start({"--reconnect", "--answers", rules, "tcp", clitest::on_loopback(port)});
        for (int life = 1; life <= 2; ++life) {
            std::unique_ptr<RawPeer> peer = listener->accept();
            QVERIFY(peer);
            const QByteArray n = QByteArray::number(life);
            peer->send("PING " + n + '\n');
            QCOMPARE(peer->recv_exactly(7), "PONG " + n + '\n');
            peer->close_orderly();
        }
        QByteArray err;
        QVERIFY2(shows(*cli, err, "(attempt 1)\n"), err.constData());
        const Outcome outcome = interrupt(*cli);
        CHECK_STATUS(outcome, 0);
    }

    // A serial port pulled out: the program says the port went, tries while it is missing
    // and opens it again once it is back; input goes to the device there.
    void a_serial_port_pulled_out_and_put_back()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        auto device = std::make_unique<DeviceEnd>(pair.device());
        QVERIFY(device->ok());
        const std::unique_ptr<QProcess> cli =
            clitest::start({"--reconnect", "--verbose", "serial", pair.port()}, "x\n", true);
        QCOMPARE(device->read_bytes(2), QByteArray("x\n"));
        device.reset();
        pair.pull_out();
        QByteArray err;
        QVERIFY2(shows(*cli, err, (pair.port() + ": the port went away").toUtf8()),
                 err.constData());
        QVERIFY2(shows(*cli, err, "reconnect attempt 1 failed: "), err.constData());
        QVERIFY2(pair.come_back(), qPrintable(pair.log()));
        device = std::make_unique<DeviceEnd>(pair.device());
        QVERIFY(device->ok());
        QVERIFY2(shows(*cli, err, ("reconnected: serial port " + pair.port()).toUtf8()),
                 err.constData());
        type(*cli, "y\n");
        QCOMPARE(device->read_bytes(2), QByteArray("y\n"));
        QVERIFY(device->write("back\n"));
        QByteArray out;
        QVERIFY(shows(*cli, out, "back\n", false));
        const Outcome outcome = interrupt(*cli);
        CHECK_STATUS(outcome, 0);
    }

    // Nothing to make again: a device that refuses the first connect ends the run (status 3).
    void a_first_connect_refused_ends_the_run()
    {
        const int port = loopback::free_port(tessary::Socket::Type::Tcp);
        const Outcome outcome =
            clitest::run({"--reconnect", "tcp", clitest::on_loopback(port)}, "x\n");
        CHECK_STATUS(outcome, 3);
        QVERIFY2(outcome.err.contains("connection refused by"),
                 qPrintable(clitest::reason(outcome)));
    }
};

QTEST_GUILESS_MAIN(TestCliReconnect)
#include "tst_cli_reconnect.moc"
