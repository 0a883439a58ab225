#pragma once

// Running tandrel-cli as a process, and devices on 127.0.0.1 for it to talk to, each played on
// a thread of the test with bounded waits.

#include "loopback.h"
#include "rawpeer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <thread>

namespace clitest {

// The program under test, built beside the tests.
inline QString program() { return QStringLiteral(TANDREL_CLI); }

struct Outcome {
    bool finished = false; // within the limit (the process is killed otherwise)
    bool crashed = false;
    int status = -1;
    QByteArray out;
    QByteArray err;
    qint64 elapsed_ms = 0;
};

// What a failed check shows of a run.
inline QString reason(const Outcome &outcome)
{
    return QStringLiteral("status %1 after %2 ms\nout: %3\nerr: %4")
        .arg(outcome.status)
        .arg(outcome.elapsed_ms)
        .arg(QString::fromUtf8(outcome.out), QString::fromUtf8(outcome.err));
}

// The run ended by itself, with this status.
#define CHECK_STATUS(outcome, expected)                                                            \
    do {                                                                                           \
        QVERIFY2((outcome).finished && !(outcome).crashed, qPrintable(clitest::reason(outcome)));  \
        QVERIFY2((outcome).status == (expected), qPrintable(clitest::reason(outcome)));            \
    } while (false)

// Starts the program; standard input gets input and is then closed unless keep_input_open.
inline std::unique_ptr<QProcess> start(const QStringList &args, const QByteArray &input = {},
                                       bool keep_input_open = false)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(program());
    process->setArguments(args);
    process->start();
    if (!process->waitForStarted(10000))
        return process;
    if (!input.isEmpty()) {
        process->write(input);
        // Written now, not when the caller next waits on the process.
        while (process->bytesToWrite() > 0 && process->waitForBytesWritten(10000)) {
        }
    }
    if (!keep_input_open)
        process->closeWriteChannel();
    return process;
}

// Waits for a started process to end, killing it after limit_ms.
inline Outcome finish(QProcess &process, QElapsedTimer clock = {}, int limit_ms = 20000)
{
    if (!clock.isValid())
        clock.start();
    Outcome outcome;
    outcome.finished = process.state() == QProcess::NotRunning || process.waitForFinished(limit_ms);
    outcome.elapsed_ms = clock.elapsed();
    if (!outcome.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    outcome.crashed = process.exitStatus() == QProcess::CrashExit;
    outcome.status = process.exitCode();
    outcome.out = process.readAllStandardOutput();
    outcome.err = process.readAllStandardError();
    return outcome;
}

inline Outcome run(const QStringList &args, const QByteArray &input = {}, int limit_ms = 20000)
{
    QElapsedTimer clock;
    clock.start();
    const std::unique_ptr<QProcess> process = start(args, input);
    return finish(*process, clock, limit_ms);
}

inline QString on_loopback(int port) { return QStringLiteral("127.0.0.1:%1").arg(port); }

// A TCP device: accepts one client and plays `behaviour` with it on a thread of its own.
class TcpDevice {
public:
    using Behaviour = std::function<void(loopback::RawPeer &)>;

    explicit TcpDevice(Behaviour behaviour)
        : thread_([this, behaviour = std::move(behaviour)] {
              if (std::unique_ptr<loopback::RawPeer> peer = listener_.accept()) {
                  accepted_ = true;
                  behaviour(*peer);
              }
          })
    {
    }
    ~TcpDevice() { join(); }
    TcpDevice(const TcpDevice &) = delete;
    TcpDevice &operator=(const TcpDevice &) = delete;

    int port() const { return listener_.port(); }
    QString endpoint() const { return on_loopback(port()); }
    // Waits for the behaviour to end (the accept waits at most 5 s).
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    // After join(): whether a client came.
    bool accepted() const { return accepted_; }

private:
    loopback::RawListener listener_;
    bool accepted_ = false;
    std::thread thread_;
};

// Whether a UDP socket of this machine is bound to the port.
inline bool udp_bound(int port)
{
    return loopback::socket_table_has(QStringLiteral("/proc/net/udp"), port);
}

} // namespace clitest
