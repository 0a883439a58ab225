// tandrel-cli --progress as a file is sent with it (--raw < FILE): on a terminal, standard
// error shows how far the input has gone, redrawn in place, and ends with the whole of it;
// every byte reaches the device as it is. Not on a terminal, nor for an input that goes at
// once, is anything drawn.

#include "clitest.h"

#include "cli/progressmeter.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

using clitest::Outcome;
using clitest::TcpDevice;
using loopback::RawPeer;

namespace {

// A pseudo-terminal whose other end the program gets as its standard error.
class Terminal {
public:
    Terminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        if (master_ >= 0 && (::grantpt(master_) != 0 || ::unlockpt(master_) != 0)) {
            ::close(master_);
            master_ = -1;
        }
    }
    ~Terminal()
    {
        if (master_ >= 0)
            ::close(master_);
    }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    bool ok() const { return master_ >= 0; }
    QString path() const { return QString::fromLocal8Bit(::ptsname(master_)); }

    // What the program wrote, as long as it writes within quiet_ms.
    QByteArray read_for(int quiet_ms)
    {
        QByteArray got;
        for (;;) {
            pollfd ready{master_, POLLIN, 0};
            if (::poll(&ready, 1, quiet_ms) != 1)
                return got;
            char buffer[4096];
            const ssize_t part = ::read(master_, buffer, sizeof buffer);
            if (part <= 0)
                return got;
            got.append(buffer, int(part));
        }
    }

private:
    int master_ = -1;
};

QByteArray file_bytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (int at = 0; at < size; ++at)
        bytes[at] = char(generator.bounded(256));
    return bytes;
}

} // namespace

class TestCliProgress : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;

    QString write_file(const QByteArray &bytes)
    {
        QFile file(dir.filePath(QStringLiteral("firmware.bin")));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return QString();
        return file.fileName();
    }

    // Runs tandrel-cli with standard input from path and standard error on terminal (or a
    // pipe when none), while the terminal is read; what the terminal showed goes to shown.
    Outcome run(const QStringList &args, const QString &path, Terminal *terminal, QByteArray *shown)
    {
        QProcess process;
        process.setProgram(clitest::program());
        process.setArguments(args);
        process.setStandardInputFile(path);
        if (terminal)
            process.setStandardErrorFile(terminal->path());
        QElapsedTimer clock;
        clock.start();
        process.start();
        if (terminal) {
            while (process.state() != QProcess::NotRunning && clock.elapsed() < 60000) {
                *shown += terminal->read_for(20);
                process.waitForFinished(20);
            }
            *shown += terminal->read_for(100);
        }
        return clitest::finish(process, clock, 60000);
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    // A device that takes a large file slowly: the terminal shows "sent ... of ... (N%) at
    // .../s, ... left", redrawn with a carriage return, and ends with all of it, on a line
    // ended; the device gets every byte as it is.
    void a_large_file_on_a_terminal()
    {
        Terminal terminal;
        QVERIFY(terminal.ok());
        const QByteArray bytes = file_bytes(24 * 1024 * 1024);
        const QString path = write_file(bytes);
        QByteArray got;
        TcpDevice device([&](RawPeer &peer) {
            while (got.size() < bytes.size()) {
                const QByteArray part = peer.recv_exactly(64 * 1024, 5000);
                if (part.isEmpty())
                    break;
                got += part;
                ::usleep(3000);
            }
        });
        QByteArray shown;
        const Outcome outcome =
            run({"--raw", "--progress", "--linger", "0", "tcp", device.endpoint()}, path, &terminal,
                &shown);
        device.join();
        CHECK_STATUS(outcome, 0);
        QCOMPARE(got.size(), bytes.size());
        QVERIFY(got == bytes);
        const QString text = QString::fromUtf8(shown);
        QVERIFY2(text.contains(QStringLiteral("\rsent ")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral(" of 24.0 MiB (")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("/s, ")));
        QVERIFY(text.contains(QStringLiteral(" left")));
        // Redrawn in place, at least twice, and ended with the whole.
        QVERIFY(text.count(QStringLiteral("\rsent ")) >= 2);
        const QString last = text.mid(text.lastIndexOf(QStringLiteral("\rsent ")));
        QVERIFY2(last.contains(QStringLiteral("sent 24.0 MiB of 24.0 MiB (100%)")),
                 qPrintable(last));
        QVERIFY(last.contains(QStringLiteral("\n")));
    }

    // Standard error that is not a terminal (a log file) gets no meter.
    void no_meter_off_a_terminal()
    {
        const QString path = write_file(file_bytes(4 * 1024 * 1024));
        TcpDevice device([](RawPeer &peer) {
            while (!peer.recv_exactly(64 * 1024, 3000).isEmpty())
                ::usleep(2000);
        });
        const Outcome outcome =
            run({"--raw", "--progress", "--linger", "0", "tcp", device.endpoint()}, path, nullptr,
                nullptr);
        device.join();
        CHECK_STATUS(outcome, 0);
        QVERIFY2(!outcome.err.contains("sent "), outcome.err.constData());
    }

    // A small input has gone before the meter would show: nothing is drawn.
    void no_meter_for_a_small_input()
    {
        Terminal terminal;
        QVERIFY(terminal.ok());
        const QString path = write_file("ATI\r\n");
        QByteArray got;
        TcpDevice device([&](RawPeer &peer) { got = peer.recv_exactly(5, 3000); });
        QByteArray shown;
        const Outcome outcome =
            run({"--raw", "--progress", "--linger", "1", "tcp", device.endpoint()}, path, &terminal,
                &shown);
        device.join();
        CHECK_STATUS(outcome, 0);
        QCOMPARE(got, QByteArray("ATI\r\n"));
        QVERIFY2(!shown.contains("sent "), shown.constData());
    }

    // The meter's line for the figures.
    void meter_line_data()
    {
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("elapsed_ms");
        QTest::addColumn<QString>("line");
        const qint64 MiB = 1024 * 1024;
        QTest::newRow("a quarter") << 25 * MiB << 100 * MiB << qint64(1000)
                                   << "sent 25.0 MiB of 100.0 MiB (25%) at 25.0 MiB/s, 3 s left";
        QTest::newRow("unknown size")
            << 3 * MiB << qint64(-1) << qint64(2000) << "sent 3.0 MiB at 1.5 MiB/s";
        QTest::newRow("nothing yet")
            << qint64(0) << 10 * MiB << qint64(600) << "sent 0 bytes of 10.0 MiB (0%)";
        QTest::newRow("minutes left")
            << MiB << 200 * MiB << qint64(1000)
            << "sent 1.0 MiB of 200.0 MiB (0%) at 1.0 MiB/s, 3 min 19 s left";
        QTest::newRow("all of it") << 10 * MiB << 10 * MiB << qint64(4000)
                                   << "sent 10.0 MiB of 10.0 MiB (100%) at 2.5 MiB/s";
    }

    void meter_line()
    {
        QFETCH(qint64, sent);
        QFETCH(qint64, total);
        QFETCH(qint64, elapsed_ms);
        QFETCH(QString, line);
        QCOMPARE(tandrel::cli::ProgressMeter::line(
                     sent, total < 0 ? std::nullopt : std::optional<qint64>(total), elapsed_ms),
                 line);
    }
};

QTEST_GUILESS_MAIN(TestCliProgress)
#include "tst_cli_progress.moc"
