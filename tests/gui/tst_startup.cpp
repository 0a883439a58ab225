/*
 * Starts the built program as a child process and judges it by its exit status, its streams and
 * the files it leaves. Three kinds of run are covered: those that end while reading the command
 * line, a normal start that logs and keeps running, and a start-up failure that leaves a report.
 * Programs that stay open are watched by polling their files and then killed. Working directories
 * are temporary, so relative file names land where the tests can look for them.
 */
#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

// The program as a process: exit statuses and streams of the command line.
class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void exits_data();
    void exits();
    void runs_and_logs();
    void start_up_failure_goes_to_the_report_data();
    void start_up_failure_goes_to_the_report();

private:
    // Set once in initTestCase() and read by the tests that start the program.
    QString program;
    QTemporaryDir dir;
};

void TestStartup::initTestCase()
{
    // Without the variable the path becomes "/app/tandrel". A failed check in initTestCase() makes
    // QtTest skip the remaining tests, so a wrong path is reported once.
    program = qEnvironmentVariable("TANDREL_BINARY_DIR") + "/app/tandrel";
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
    QVERIFY(dir.isValid());
}

void TestStartup::exits_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err_contains");
    // A log file is named although the program should exit first, so that exits() can check that
    // none was made.
    QTest::newRow("version") << QStringList{"--version", "-l", "v.log"} << 0 << "0.2.0\n" << "";
    QTest::newRow("version beats a bad level")
        << QStringList{"-l", "v.log", "--loglevel", "nonsense", "-v"} << 0 << "0.2.0\n" << "";
    // "<usage>" is a marker: exits() then compares just the beginning of the help text.
    QTest::newRow("help") << QStringList{"-h"} << 0 << "<usage>" << "";
    QTest::newRow("ambiguous") << QStringList{"--log", "v.log"} << 2 << ""
                               << "error: ambiguous option: --log could match --logfile, --loglevel";
    QTest::newRow("stray") << QStringList{"stray"} << 2 << "" << "error: unrecognized arguments: stray";
}

void TestStartup::exits()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err_contains);
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(program, args);
    QVERIFY(process.waitForFinished(30000));
    // exitCode() means something only after a normal exit, so a crash is ruled out first.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);
    const QString stdout_text = QString::fromUtf8(process.readAllStandardOutput());
    const QString stderr_text = QString::fromUtf8(process.readAllStandardError());
    if (out == "<usage>")
        QVERIFY(stdout_text.startsWith("usage: tandrel [-h]"));
    else
        QCOMPARE(stdout_text, out);
    // Usage goes to the error stream for a bad command line, while -h prints it on standard
    // output.
    if (status == 2)
        QVERIFY(stderr_text.contains("usage: tandrel [-h]"));
    QVERIFY2(stderr_text.contains(err_contains), qPrintable(stderr_text));
    QVERIFY2(!QFile::exists(dir.filePath("v.log")), "a log file was made");
}

void TestStartup::runs_and_logs()
{
    const QString log = dir.filePath("run.log");
    QFile old(log);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // Seven old lines, one more than the six records awaited, so the wait below cannot be
    // satisfied by the old content or by appending to it.
    old.write("old content\nold content\nold content\nold content\nold content\nold content\nx\n");
    old.close();

    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(program, {"-l", "run.log", "--loglevel", "info"});
    QVERIFY(process.waitForStarted(10000));
    const auto records = [&log] {
        // The file is opened anew on each call to see what has been written since. A failed open
        // gives an empty list, and the wait tries again.
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return QStringList();
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    };
    // One line for the start, one for the command and four for the arguments. They must reach the
    // file while the program runs, as kill() gives it no chance to flush.
    QTRY_COMPARE_WITH_TIMEOUT(records().size(), 6, 20000);
    QCOMPARE(process.state(), QProcess::Running); // the event loop runs
    process.kill();
    QVERIFY(process.waitForFinished(10000));

    const QStringList lines = records();
    QVERIFY(QRegularExpression("^\\d+:INFO:session log, started at \\d{14}$").match(lines[0]).hasMatch());
    QVERIFY2(lines[1].endsWith(":INFO:command: " + program), qPrintable(lines[1]));
    const QStringList arguments = {"-l", "run.log", "--loglevel", "info"};
    // Arguments are escaped because the dot in "run.log" would otherwise match any character.
    for (int i = 0; i < 4; ++i)
        QVERIFY2(QRegularExpression("^\\d+:INFO:argument: " + QRegularExpression::escape(arguments[i]) + "$")
                     .match(lines[2 + i])
                     .hasMatch(),
                 qPrintable(lines[2 + i]));
}

void TestStartup::start_up_failure_goes_to_the_report_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("failure_text");
    // "10" gets through the command line and fails later, so it ends in the report and not in exit
    // status 2.
    QTest::newRow("number as level") << QStringList{"-l", "v.log", "--loglevel", "10"}
                                     << "tandrel::InvalidLogLevel: \nInvalid log level: 10\n";
    QTest::newRow("unopenable log") << QStringList{"-l", "no/such/dir/v.log"}
                                    << "No such file or directory";
}

// The report file is written before the modal dialog, which a test cannot close in another
// process: the report is checked, then the waiting program is ended.
void TestStartup::start_up_failure_goes_to_the_report()
{
    QFETCH(QStringList, args);
    QFETCH(QString, failure_text);
    QTemporaryDir root;
    QVERIFY(root.isValid() && QDir(root.path()).mkpath("one/two"));
    // The report is expected two levels above the working directory. Starting in one/two keeps it
    // inside the temporary root.
    const QString report = root.filePath("tandrel-exception.log");
    QProcess process;
    process.setWorkingDirectory(root.filePath("one/two"));
    process.start(program, args);
    QVERIFY(process.waitForStarted(10000));
    const auto report_text = [&report] {
        QFile file(report);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // The file may exist before it is fully written, so the wait is for the failure text and not
    // for the file.
    QTRY_VERIFY_WITH_TIMEOUT(report_text().contains(failure_text), 20000);
    QVERIFY(report_text().startsWith("An unhandled exception occurred.\n"));
    QCOMPARE(process.state(), QProcess::Running); // the dialog waits for the user
    process.kill();
    QVERIFY(process.waitForFinished(10000));
    QVERIFY2(!QFile::exists(root.filePath("one/two/v.log")), "a log file was made");
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
