/*
 * Runs the built program as a child process and checks it from outside: exit status, both streams
 * and the files it leaves. QtTest calls initTestCase first, which settles the program's path, and
 * then each test once per row of the table filled by the slot of the same name ending in _data.
 * The tests built on QProcess pass relative log names, so the working directory decides where a
 * log would land. A program that stays up, in its event loop or behind a dialog, is polled until
 * its file has the expected content and then killed. The closed pipe test uses posix_spawn
 * instead, because it needs control over the child's descriptors and signal actions.
 */
#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child
// inherits this process's environment.
extern char **environ;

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
    void without_a_display_data();
    void without_a_display();
    void closed_standard_output_data();
    void closed_standard_output();

private:
    QString program;
    // Shared by several tests as working directory. A v.log left behind by one row would fail the
    // later rows that check for its absence.
    QTemporaryDir dir;
};

void TestStartup::initTestCase()
{
    // With the variable unset the path becomes /app/tandrel, and the check below reports that
    // path. A failure in this slot keeps QtTest from running the test functions.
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
    // A log file is named as well, so the check at the end of exits() proves that the version is
    // answered before a log is opened.
    QTest::newRow("version") << QStringList{"--version", "-l", "v.log"} << 0 << "0.2.0\n"
                             << "";
    // The invalid level stands before -v on the command line and still must not turn the answer
    // into an error.
    QTest::newRow("version beats a bad level")
        << QStringList{"-l", "v.log", "--loglevel", "nonsense", "-v"} << 0 << "0.2.0\n"
        << "";
    // "<usage>" is a marker, not expected text: exits() then checks just the beginning of the
    // output.
    QTest::newRow("help") << QStringList{"-h"} << 0 << "<usage>"
                          << "";
    // --log is a prefix of both --logfile and --loglevel, so the abbreviation cannot be resolved
    // and the command line is refused with status 2.
    QTest::newRow("ambiguous")
        << QStringList{"--log", "v.log"} << 2 << ""
        << "error: ambiguous option: --log could match --logfile, --loglevel";
    QTest::newRow("stray") << QStringList{"stray"} << 2 << ""
                           << "error: unrecognized arguments: stray";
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
    // The exit code has a meaning only after a normal exit, so a crash has to be ruled out first.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);
    const QString stdout_text = QString::fromUtf8(process.readAllStandardOutput());
    const QString stderr_text = QString::fromUtf8(process.readAllStandardError());
    if (out == "<usage>")
        QVERIFY(stdout_text.startsWith("usage: tandrel [-h]"));
    else
        QCOMPARE(stdout_text, out);
    if (status == 2)
        QVERIFY(stderr_text.contains("usage: tandrel [-h]"));
    // Every string contains the empty string, so rows with an empty err_contains put no condition
    // on standard error.
    QVERIFY2(stderr_text.contains(err_contains), qPrintable(stderr_text));
    QVERIFY2(!QFile::exists(dir.filePath("v.log")), "a log file was made");
}

void TestStartup::runs_and_logs()
{
    const QString log = dir.filePath("run.log");
    QFile old(log);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // Seven lines, while the test waits for exactly six. Neither the untouched file nor one that
    // was appended to can meet that count, so the old content must have been replaced.
    old.write("old content\nold content\nold content\nold content\nold content\nold content\nx\n");
    old.close();

    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(program, {"-l", "run.log", "--loglevel", "info"});
    QVERIFY(process.waitForStarted(10000));
    // Opens the file anew at each poll. A file that cannot be opened counts as no records, and the
    // empty part after the last line break is skipped.
    const auto records = [&log] {
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return QStringList();
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    };
    // Six records: the session line, the command line and one for each of the four arguments.
    QTRY_COMPARE_WITH_TIMEOUT(records().size(), 6, 20000);
    QCOMPARE(process.state(), QProcess::Running); // the event loop runs
    // The program would not end by itself, so it is killed, and the wait reaps it before the
    // QProcess object goes.
    process.kill();
    QVERIFY(process.waitForFinished(10000));

    const QStringList lines = records();
    QVERIFY(QRegularExpression("^\\d+:INFO:session log, started at \\d{14}$")
                .match(lines[0])
                .hasMatch());
    QVERIFY2(lines[1].endsWith(":INFO:command: " + program), qPrintable(lines[1]));
    const QStringList arguments = {"-l", "run.log", "--loglevel", "info"};
    // Argument i is expected in record 2 + i, so "info" with i = 3 is in lines[5]. The text is
    // escaped because the dot in "run.log" would otherwise match any character.
    for (int i = 0; i < 4; ++i)
        QVERIFY2(QRegularExpression(
                     "^\\d+:INFO:argument: " + QRegularExpression::escape(arguments[i]) + "$")
                     .match(lines[2 + i])
                     .hasMatch(),
                 qPrintable(lines[2 + i]));
}

void TestStartup::start_up_failure_goes_to_the_report_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("failure_text");
    // The log path is usable here and the level is at fault, so the missing v.log checked at the
    // end shows that the level is judged before the file is made.
    QTest::newRow("number as level") << QStringList{"-l", "v.log", "--loglevel", "10"}
                                     << "tandrel::InvalidLogLevel: \nInvalid log level: 10\n";
    QTest::newRow("unopenable log")
        << QStringList{"-l", "no/such/dir/v.log"} << "No such file or directory";
}

// The report file is written before the modal dialog, which a test cannot close in another
// process: the report is checked, then the waiting program is ended.
void TestStartup::start_up_failure_goes_to_the_report()
{
    QFETCH(QStringList, args);
    QFETCH(QString, failure_text);
    // A new root for each row, so a report from an earlier row cannot satisfy the wait.
    QTemporaryDir root;
    // The program runs two levels down in one/two, while the report is expected in the root, two
    // directories above its working directory.
    QVERIFY(root.isValid() && QDir(root.path()).mkpath("one/two"));
    const QString report = root.filePath("tandrel-exception.log");
    QProcess process;
    process.setWorkingDirectory(root.filePath("one/two"));
    process.start(program, args);
    QVERIFY(process.waitForStarted(10000));
    // Gives an empty string as long as the report cannot be opened. No row has an empty
    // failure_text, so the polling goes on until the real text is there.
    const auto report_text = [&report] {
        QFile file(report);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(report_text().contains(failure_text), 20000);
    QVERIFY(report_text().startsWith("An unhandled exception occurred.\n"));
    QCOMPARE(process.state(), QProcess::Running); // the dialog waits for the user
    process.kill();
    QVERIFY(process.waitForFinished(10000));
    QVERIFY2(!QFile::exists(root.filePath("one/two/v.log")), "a log file was made");
}

void TestStartup::without_a_display_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("display");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // An empty display column means that DISPLAY is left unset. This row and the next two must be
    // answered from the command line alone, with the same statuses as under a display.
    QTest::newRow("version") << QStringList{"-v"} << "" << 0 << "0.2.0\n"
                             << "";
    QTest::newRow("help") << QStringList{"--help"} << "" << 0 << "<usage>"
                          << "";
    QTest::newRow("malformed") << QStringList{"stray"} << "" << 2 << ""
                               << "<usage>tandrel: error: unrecognized arguments: stray\n";
    // Status 1 tells a missing display from a malformed command line, which ends with 2.
    QTest::newRow("plain start")
        << QStringList{} << "" << 1 << ""
        << "tandrel: cannot show the window without a display: DISPLAY is not set\n";
    // A display that nothing serves (no X server listens on number 4999 here).
    QTest::newRow("unreachable display") << QStringList{"-l", "v.log"} << ":4999" << 1 << ""
                                         << "tandrel: cannot show the window without a display: "
                                            "cannot connect to display \":4999\"\n";
}

// Qt's X11 platform without an X server: answered without the application object, never an abort.
void TestStartup::without_a_display()
{
    QFETCH(QStringList, args);
    QFETCH(QString, display);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // An inherited platform choice such as offscreen would let the program start without a
    // display, and a Wayland display could stand in for the X server. Both are removed along with
    // DISPLAY.
    environment.remove("QT_QPA_PLATFORM");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("DISPLAY");
    if (!display.isEmpty())
        environment.insert("DISPLAY", display);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(dir.path());
    process.start(program, args);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QString stdout_text = QString::fromUtf8(process.readAllStandardOutput());
    const QString stderr_text = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(process.exitCode() == status, qPrintable(stderr_text));
    // Compares exactly unless the expected text starts with the marker "<usage>". The marker's 7
    // characters are then cut off and the rest must end the output: the malformed row needs the
    // usage first and its error line last. For the bare marker the rest is empty and matches any
    // ending.
    const auto matches = [](const QString &text, const QString &expected) {
        if (!expected.startsWith("<usage>"))
            return text == expected;
        return text.startsWith("usage: tandrel [-h]") && text.endsWith(expected.mid(7));
    };
    QVERIFY2(matches(stdout_text, out), qPrintable(stdout_text));
    QVERIFY2(matches(stderr_text, err), qPrintable(stderr_text));
    QVERIFY2(!QFile::exists(dir.filePath("v.log")), "a log file was made");
}

void TestStartup::closed_standard_output_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("version") << QStringList{"-v"};
    QTest::newRow("help") << QStringList{"-h"};
}

// Standard output is a pipe whose reader has gone (tandrel -h | true): writing to it must
// fail quietly, not kill the program with SIGPIPE. The child starts with SIGPIPE at its
// default action, whatever this test process does with it.
void TestStartup::closed_standard_output()
{
    QFETCH(QStringList, args);
    int gone[2];
    QCOMPARE(pipe(gone), 0);
    // The read end is closed before the spawn. If it stayed open here or in the child, the pipe
    // would still have a reader and the write would succeed.
    close(gone[0]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets the write end as its standard output, then drops the extra descriptor.
    posix_spawn_file_actions_adddup2(&actions, gone[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, gone[1]);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    // An ignored signal stays ignored across exec, so the default action has to be requested. The
    // set takes effect only through the POSIX_SPAWN_SETSIGDEF flag below.
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    // Owns the bytes that argv points into, so it must outlive the spawn and stay unchanged once
    // the pointers are taken. The program's path comes first, as argv[0].
    QList<QByteArray> storage{program.toLocal8Bit()};
    for (const QString &arg : args)
        storage << arg.toLocal8Bit();
    std::vector<char *> argv;
    for (QByteArray &arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
    // Everything is released before the result is checked, because a failing QCOMPARE returns from
    // the function at once.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(gone[1]);
    QCOMPARE(spawned, 0);

    int status = 0;
    bool reaped = false;
    // The macro may evaluate this again after it was true, but a child can be waited for only
    // once. The flag keeps the first success and leaves status as it was filled then.
    const auto ended = [&] {
        return reaped || (reaped = waitpid(child, &status, WNOHANG) == child);
    };
    QTRY_VERIFY_WITH_TIMEOUT(ended(), 30000);
    QVERIFY2(!WIFSIGNALED(status),
             qPrintable(QString("killed by signal %1").arg(WTERMSIG(status))));
    QVERIFY(WIFEXITED(status));
    // The lost output is not reported as an error: the status is still 0.
    QCOMPARE(WEXITSTATUS(status), 0);
}

// The test process creates no windows, so it runs with a core application and needs no display
// itself.
QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
