// tandrel-cli's steps on a serial port's control lines, run in this process so that the
// test's fake of the port's control sees what the script does to DTR, RTS and the break (the
// data still goes through a pseudo-terminal pair): the steps in the order given with the
// sends and expects, a pause, the lines the device drives reported as events, a port without
// lines said once, a port gone on the way.

#include "fakelines.h"
#include "ptypair.h"

#include "cli/cliargs.h"
#include "cli/clirunner.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>
#include <QtTest>

#include <cstdio>
#include <optional>

using fakelines::FakeLinesScope;
using ptypair::PingPongDevice;
using ptypair::PtyPair;
using ptypair::TimedDevice;

namespace {

struct Run {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

QByteArray contents(std::FILE *file)
{
    std::fflush(file);
    std::rewind(file);
    QByteArray all;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        all.append(buffer, int(got));
    std::fclose(file);
    return all;
}

// The command line as the program would get it, run to its end (at most limit_ms).
Run run(const QStringList &args, int limit_ms = 15000)
{
    std::vector<std::string> arguments;
    for (const QString &arg : args)
        arguments.push_back(arg.toStdString());
    const tandrel::cli::CliParseResult parsed = tandrel::cli::parse_cli_args(arguments);
    Run result;
    if (parsed.action != tandrel::cli::CliParseResult::Action::Run) {
        result.status = parsed.status;
        result.err = QByteArray::fromStdString(parsed.err_text);
        return result;
    }
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    std::optional<int> status;
    {
        tandrel::cli::CliRunner runner(parsed.options, "tandrel-cli", out, err);
        QObject::connect(&runner, &tandrel::cli::CliRunner::finished,
                         [&status](int code) { status = code; });
        if (runner.prepare().empty()) {
            QTimer::singleShot(0, &runner, [&runner] { runner.start(); });
            if (!QTest::qWaitFor([&status] { return status.has_value(); }, limit_ms))
                status.reset(); // not ended in time: told as status -1
        }
    }
    result.status = status.value_or(-1);
    result.out = contents(out);
    result.err = contents(err);
    return result;
}

QString reason(const Run &run)
{
    return QStringLiteral("status %1\nout: %2\nerr: %3")
        .arg(run.status)
        .arg(QString::fromUtf8(run.out), QString::fromUtf8(run.err));
}

} // namespace

class TestCliLines : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QThreadPool::globalInstance()->setExpiryTimeout(0); }

    // The README's reset into the boot loader: DTR off, RTS on, 100 ms, RTS off; then the
    // request, which goes only after the last step, and its answer.
    void reset_then_request()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        PingPongDevice device(pair.device());
        FakeLinesScope fake;
        const Run done = run({"--dtr", "off", "--rts", "on", "--pause", "100", "--rts", "off", "-s",
                              "PING 1", "-x", "PONG 1", "serial", pair.port()});
        QVERIFY2(done.status == 0, qPrintable(reason(done)));
        QCOMPARE(fake.lines().what_was_done(), (QStringList{"DTR off", "RTS on", "RTS off"}));
        const auto gap = fakelines::gap_ms(fake.lines().calls(), QStringLiteral("RTS on"),
                                           QStringLiteral("RTS off"));
        QVERIFY2(*gap >= 100 && *gap < 2000, qPrintable(QString::number(*gap)));
        QCOMPARE(done.out, QByteArray("PONG 1\n"));
        QCOMPARE(device.answered(), 1);
    }

    // A break between two sends: the first goes before it, the second after it, and the break
    // lasts as long as asked.
    void break_between_sends()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        TimedDevice device(pair.device());
        FakeLinesScope fake;
        const Run done = run({"--eol", "none", "-s", "before", "--break", "80", "-s", "after",
                              "serial", pair.port()});
        QVERIFY2(done.status == 0, qPrintable(reason(done)));
        QTRY_COMPARE(device.bytes(), QByteArray("beforeafter"));
        const auto calls = fake.lines().calls();
        QCOMPARE(fake.lines().what_was_done(), (QStringList{"break on", "break off"}));
        const qint64 held =
            *fakelines::gap_ms(calls, QStringLiteral("break on"), QStringLiteral("break off"));
        QVERIFY2(held >= 80 && held < 2000, qPrintable(QString::number(held)));
        QVERIFY(*device.arrival_of("after") >= calls[1].at_ms);
    }

    // With --json (and the times shown) what the lines did is an event of its own: the steps
    // done and the device's answer on CTS, in order with the data.
    void line_events_in_json()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        FakeLinesScope fake;
        // The device raises CTS as soon as DTR goes off.
        fakelines::FakeLines &lines = fake.lines();
        lines.on_call([&lines](const QString &what) {
            if (what == QLatin1String("DTR off"))
                lines.set(&tessary::LineStates::cts, true);
        });
        const Run done = run(
            {"--json", "--timestamps", "--dtr", "off", "--pause", "200", "serial", pair.port()});
        QVERIFY2(done.status == 0, qPrintable(reason(done)));
        QStringList notes;
        for (const QByteArray &line : done.out.split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            QVERIFY2(!object.isEmpty(), line.constData());
            if (object.value(QStringLiteral("direction")).toString() == QLatin1String("note"))
                notes << object.value(QStringLiteral("note")).toString();
        }
        QVERIFY2(notes.size() >= 4, qPrintable(notes.join(QLatin1Char('|'))));
        QVERIFY(notes.first().startsWith(QStringLiteral("connected: Serial Port ")));
        QCOMPARE(notes.mid(1, notes.size() - 2), (QStringList{"DTR off", "CTS on"}));
        QCOMPARE(notes.last(), QStringLiteral("disconnected"));
    }

    // A pseudo-terminal has no lines: said once on standard error, and the script goes on.
    void port_without_lines()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        PingPongDevice device(pair.device());
        const Run done = run({"--dtr", "off", "--rts", "on", "--break", "10", "-s", "PING 2", "-x",
                              "PONG 2", "serial", pair.port()});
        QVERIFY2(done.status == 0, qPrintable(reason(done)));
        QCOMPARE(done.err.count("has no control lines"), 1);
        QVERIFY2(done.err.contains(pair.port().toUtf8() + " has no control lines"),
                 qPrintable(reason(done)));
        QCOMPARE(done.out, QByteArray("PONG 2\n"));
    }

    // The port fails under a step: the run ends at once with the device's status and says
    // which step.
    void port_gone_under_a_step()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        FakeLinesScope fake;
        fakelines::FakeLines &lines = fake.lines();
        lines.on_call([&lines](const QString &) { lines.fail(); });
        const Run done =
            run({"--dtr", "off", "--rts", "off", "-s", "never", "serial", pair.port()});
        QCOMPARE(done.status, tandrel::cli::EXIT_DEVICE_ENDED);
        QVERIFY2(done.err.contains("rts 2 of 3 'off' not done: the port is gone"),
                 qPrintable(reason(done)));
    }

    // A pause holds the next step back as long as asked.
    void pause_between_steps()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        TimedDevice device(pair.device());
        const qint64 started = ptypair::steady_ms();
        const Run done =
            run({"--eol", "none", "-s", "a", "--pause", "300", "-s", "b", "serial", pair.port()});
        QVERIFY2(done.status == 0, qPrintable(reason(done)));
        QTRY_COMPARE(device.bytes(), QByteArray("ab"));
        QVERIFY(*device.arrival_of("ab") - *device.arrival_of("a") >= 300);
        QVERIFY(*device.arrival_of("a") - started < 5000);
    }
};

QTEST_GUILESS_MAIN(TestCliLines)
#include "tst_cli_lines.moc"
