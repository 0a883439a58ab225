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

private:
    QString program;
    QTemporaryDir dir;
};

void TestStartup::initTestCase()
{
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
    QTest::newRow("version") << QStringList{"--version", "-l", "v.log"} << 0 << "0.2.0\n" << "";
    QTest::newRow("version beats a bad level")
        << QStringList{"-l", "v.log", "--loglevel", "nonsense", "-v"} << 0 << "0.2.0\n" << "";
    QTest::newRow("help") << QStringList{"-h"} << 0 << "<usage>" << "";
    QTest::newRow("ambiguous") << QStringList{"--log", "v.log"} << 2 << ""
                               << "error: ambiguous option: --log could match --logfile, --loglevel";
    QTest::newRow("stray") << QStringList{"stray"} << 2 << "" << "error: unrecognized arguments: stray";
    QTest::newRow("number as level") << QStringList{"-l", "v.log", "--loglevel", "10"} << 1 << ""
                                     << "Invalid log level: 10";
    QTest::newRow("unopenable log") << QStringList{"-l", "no/such/dir/v.log"} << 1 << ""
                                    << "No such file or directory";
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
    QVERIFY2(stderr_text.contains(err_contains), qPrintable(stderr_text));
    QVERIFY2(!QFile::exists(dir.filePath("v.log")), "a log file was made");
}

void TestStartup::runs_and_logs()
{
    const QString log = dir.filePath("run.log");
    QFile old(log);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old content\nold content\nold content\nold content\nold content\nold content\nx\n");
    old.close();

    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(program, {"-l", "run.log", "--loglevel", "info"});
    QVERIFY(process.waitForStarted(10000));
    const auto records = [&log] {
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return QStringList();
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    };
    QTRY_COMPARE_WITH_TIMEOUT(records().size(), 6, 20000);
    QCOMPARE(process.state(), QProcess::Running); // the event loop runs
    process.kill();
    QVERIFY(process.waitForFinished(10000));

    const QStringList lines = records();
    QVERIFY(QRegularExpression("^\\d+:INFO:session log, started at \\d{14}$").match(lines[0]).hasMatch());
    QVERIFY2(lines[1].endsWith(":INFO:command: " + program), qPrintable(lines[1]));
    const QStringList arguments = {"-l", "run.log", "--loglevel", "info"};
    for (int i = 0; i < 4; ++i)
        QVERIFY2(QRegularExpression("^\\d+:INFO:argument: " + QRegularExpression::escape(arguments[i]) + "$")
                     .match(lines[2 + i])
                     .hasMatch(),
                 qPrintable(lines[2 + i]));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
