// A fatal signal leaves a report: the failure report's notice and layout, the signal and the
// chain of calls, in the report file and on standard error; the signal still ends the program.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

class TestCrashReport : public QObject {
    Q_OBJECT

private:
    struct Run {
        // Stays -1 when the shell cannot be started or does not finish in time, which matches no
        // expected status.
        int status = -1; // the shell's: 128 + the signal's number for a program it ended
        QString report;
        QString error_output;
    };

    // Runs the helper in a/b below the scratch directory, so that its report, written two
    // directories up, lands in the scratch directory itself. The old report is removed first;
    // otherwise a run that wrote none would be judged by the one before it.
    Run crash(const QString &kind)
    {
        const QString path = scratch.filePath(QStringLiteral("tandrel-exception.log"));
        QFile::remove(path);
        QDir(scratch.path()).mkpath(QStringLiteral("a/b"));
        QProcess shell;
        shell.setWorkingDirectory(scratch.filePath(QStringLiteral("a/b")));
        // The shell tells how the program ended; core dumps are not wanted.
        shell.start(QStringLiteral("sh"),
                    {QStringLiteral("-c"), QStringLiteral("ulimit -c 0; \"$0\" \"$1\"; echo $?"),
                     QStringLiteral(CRASH_HELPER), kind});
        Run run;
        if (!shell.waitForFinished(30000))
            return run;
        run.status = QString::fromUtf8(shell.readAllStandardOutput()).trimmed().toInt();
        run.error_output = QString::fromUtf8(shell.readAllStandardError());
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            run.report = QString::fromUtf8(file.readAll());
        return run;
    }

    QTemporaryDir scratch;

private slots:
    void fatal_signals_leave_a_report_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("named");
        QTest::addColumn<QString>("function");
        QTest::newRow("null write") << "segv" << SIGSEGV << "SIGSEGV"
                                    << "crash_by_null_write";
        // Running out of stack also ends in SIGSEGV, but here the report has to be written when
        // the normal stack has no room left.
        QTest::newRow("stack overflow") << "stack" << SIGSEGV << "SIGSEGV"
                                        << "crash_by_recursion";
        QTest::newRow("illegal instruction") << "ill" << SIGILL << "SIGILL"
                                             << "crash_by_trap";
        QTest::newRow("bus error") << "bus" << SIGBUS << "SIGBUS"
                                   << "crash_by_signal";
        QTest::newRow("arithmetic error") << "fpe" << SIGFPE << "SIGFPE"
                                          << "crash_by_signal";
        QTest::newRow("abort") << "abort" << SIGABRT << "SIGABRT"
                               << "crash_by_abort";
    }

    void fatal_signals_leave_a_report()
    {
        QFETCH(QString, kind);
        QFETCH(int, signal);
        QFETCH(QString, named);
        QFETCH(QString, function);
        const Run run = crash(kind);
        // A SIGSEGV, number 11 on Linux, gives 139. This shows that the signal itself ended the
        // helper and not an ordinary exit after the report.
        QCOMPARE(run.status, 128 + signal);
        const QStringList lines = run.report.split(QLatin1Char('\n'));
        // Guards the fixed line indexes below, the highest of which is 10, and prints the report
        // when it is too short.
        QVERIFY2(lines.size() > 12, qPrintable(run.report));
        QCOMPARE(lines[0], QStringLiteral("An unhandled exception occurred."));
        QCOMPARE(lines[3],
                 QStringLiteral("  \"%1\".").arg(scratch.filePath("tandrel-exception.log")));
        QCOMPARE(lines[6], QString(80, QLatin1Char('-')));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d, \\d\\d:\\d\\d:\\d\\d"))
                     .match(lines[7])
                     .hasMatch(),
                 qPrintable(lines[7]));
        QCOMPARE(lines[9], QStringLiteral("Fatal signal: "));
        QVERIFY2(lines[10].startsWith(named), qPrintable(lines[10]));
        QVERIFY2(run.report.contains(function), qPrintable(run.report));
        QVERIFY2(run.report.contains(QStringLiteral("crash_helper")), qPrintable(run.report));
        // The version line must be the very last: a newline after it would leave an empty last
        // piece here.
        QVERIFY(lines.last().startsWith(QStringLiteral("version 0.2.0 hash ")));
        QVERIFY2(run.error_output.contains(run.report), qPrintable(run.error_output));
        // No temporary file may remain next to the finished report.
        QVERIFY(!QFile::exists(scratch.filePath("tandrel-exception.log.crash.tmp")));
    }

    // A failure that terminates the program has its own report; the abort that follows does not
    // write over it.
    void terminate_keeps_the_failure_report()
    {
        const Run run = crash(QStringLiteral("terminate"));
        // The uncaught exception leads to std::terminate and from there to abort, so the status is
        // that of SIGABRT, while the report must hold the exception's own text.
        QCOMPARE(run.status, 128 + SIGABRT);
        QVERIFY2(run.report.contains(QStringLiteral("nobody catches this")),
                 qPrintable(run.report));
        QVERIFY(!run.report.contains(QStringLiteral("Fatal signal")));
    }
};

QTEST_APPLESS_MAIN(TestCrashReport)
#include "tst_crashreport.moc"
