// tandrel-cli on a serial port, against a device played by the test on a pseudo-terminal pair:
// the same scripts and exit statuses as on a network connection; a port that cannot be opened
// ends the run at once with why (status 3), one that goes away ends it with status 4.

#include "clitest.h"
#include "ptypair.h"

#include "tessary/serialconnection.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using clitest::Outcome;
using ptypair::DeviceEnd;
using ptypair::PingPongDevice;
using ptypair::PtyPair;

class TestCliSerial : public QObject {
    Q_OBJECT

private slots:
    void request_and_answer_script()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        PingPongDevice device(pair.device());
        QVERIFY(device.ok());
        const Outcome outcome =
            clitest::run({"--baud", "115200", "-s", "PING 1", "-x", "PONG 1", "-s", "PING 2", "-x",
                          "PONG 2", "serial", pair.port()});
        CHECK_STATUS(outcome, 0);
        QCOMPARE(outcome.out, QByteArray("PONG 1\nPONG 2\n"));
        QVERIFY2(outcome.err.contains(("connected: serial port " + pair.port()).toUtf8()
                                      + " at 115200 8N1"),
                 qPrintable(clitest::reason(outcome)));
        QCOMPARE(device.answered(), 2);
    }

    // The port's settings as given reach the session, and the status line names them.
    void settings_as_given()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        PingPongDevice device(pair.device());
        QVERIFY(device.ok());
        const Outcome outcome =
            clitest::run({"--baud", "9600", "--framing", "7e2", "--flow", "xonxoff", "--eol",
                          "crlf", "-s", "PING 7", "-x", "^PONG 7\\r\\n$", "serial", pair.port()});
        CHECK_STATUS(outcome, 0);
        QVERIFY2(outcome.err.contains(" at 9600 7E2, XON/XOFF"),
                 qPrintable(clitest::reason(outcome)));
    }

    // A port that cannot be opened ends the run at once with why: status 3.
    void port_not_opened_data()
    {
        QTest::addColumn<bool>("held");
        QTest::addColumn<QString>("words");
        QTest::newRow("missing") << false << QStringLiteral(": no such port");
        QTest::newRow("in use") << true << QStringLiteral(": the port is in use");
    }
    void port_not_opened()
    {
        QFETCH(bool, held);
        QFETCH(QString, words);
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        std::unique_ptr<tessary::SerialConnection> holder;
        if (held) {
            tessary::SerialSettings settings;
            settings.port = pair.port();
            holder = std::make_unique<tessary::SerialConnection>(settings);
        }
        const QString port = held ? pair.port() : pair.port() + QStringLiteral("-missing");
        const Outcome outcome = clitest::run({"-s", "PING 1", "serial", port});
        CHECK_STATUS(outcome, 3);
        QVERIFY2(outcome.err.contains(("cannot open " + port + words).toUtf8()),
                 qPrintable(clitest::reason(outcome)));
        QVERIFY2(outcome.elapsed_ms < 3000, qPrintable(clitest::reason(outcome)));
        QVERIFY(outcome.out.isEmpty());
    }

    // The far end goes away while the script waits for an answer: status 4, said so.
    void port_goes_away()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        DeviceEnd device(pair.device());
        QVERIFY(device.ok());
        QElapsedTimer clock;
        clock.start();
        const std::unique_ptr<QProcess> cli =
            clitest::start({"-t", "20", "-s", "PING 1", "-x", "PONG", "serial", pair.port()});
        QCOMPARE(device.read_bytes(7, 10000), QByteArray("PING 1\n"));
        QVERIFY(device.write("partial answ"));
        // Shown before the port goes: it was received.
        QByteArray shown;
        QDeadlineTimer deadline(5000);
        while (!shown.contains("partial answ") && !deadline.hasExpired()) {
            cli->waitForReadyRead(50);
            shown += cli->readAllStandardOutput();
        }
        pair.kill();
        Outcome outcome = clitest::finish(*cli, clock);
        outcome.out.prepend(shown);
        CHECK_STATUS(outcome, 4);
        QVERIFY2(outcome.err.contains("the port went away"), qPrintable(clitest::reason(outcome)));
        QVERIFY2(outcome.err.contains("received since the last send: partial answ"),
                 qPrintable(clitest::reason(outcome)));
        QCOMPARE(outcome.out, QByteArray("partial answ"));
        QVERIFY2(outcome.elapsed_ms < 10000, qPrintable(clitest::reason(outcome)));
    }

    // The far end goes away while standard input is being written to it: status 4, and the
    // words say that the port went away, never that a device reset a connection.
    void port_goes_away_during_a_write()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        DeviceEnd device(pair.device()); // reads only the first bytes
        QVERIFY(device.ok());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile input(dir.filePath(QStringLiteral("input")));
        QVERIFY(input.open(QIODevice::WriteOnly));
        const QByteArray block(1024 * 1024, 'i');
        for (int i = 0; i < 4; ++i)
            QVERIFY(input.write(block) == block.size());
        input.close();
        QProcess cli;
        cli.setProgram(clitest::program());
        cli.setArguments({QStringLiteral("--raw"), QStringLiteral("serial"), pair.port()});
        cli.setStandardInputFile(input.fileName());
        cli.start();
        QVERIFY(cli.waitForStarted(10000));
        QCOMPARE(device.read_bytes(100, 10000).left(100), block.left(100));
        pair.kill();
        const Outcome outcome = clitest::finish(cli);
        CHECK_STATUS(outcome, 4);
        QVERIFY2(outcome.err.contains("the port went away"), qPrintable(clitest::reason(outcome)));
        QVERIFY2(!outcome.err.contains("reset"), qPrintable(clitest::reason(outcome)));
    }
};

QTEST_GUILESS_MAIN(TestCliSerial)
#include "tst_cli_serial.moc"
