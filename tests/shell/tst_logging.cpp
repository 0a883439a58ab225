/*
 * Tests the logging facility and the session log by writing real log files, reading them back and
 * comparing the records with their times removed. The facility is state shared by the whole
 * process: levels registered by one test stay for the later ones, while the output is closed after
 * each test. The TRACE level is therefore registered once before the first test, and the level,
 * threshold and refusal tests rely on it. All files go to one temporary directory that lives as
 * long as the test object.
 */
#include "shell/logging.h"
#include "shell/sessionlog.h"

#include <QtTest>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <thread>

namespace lg = tandrel::logging;

namespace {

// A file that cannot be opened yields a marker line instead of an empty list, so it cannot pass
// for a log without records.
QStringList read_lines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {"<cannot open>"};
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    // The newline after the last record leaves one empty element, which is dropped. An empty file
    // splits into a single empty string and so becomes an empty list, that is, 0 records.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// "<ms>:<LEVEL>:<message>" -> LEVEL:message, checking the time field.
QStringList without_times(const QStringList &records)
{
    // The second form is the name of a number without a registered level, such as "Level 7". Only
    // the first two colons split the record: "12:INFO:argument: -l" gives "INFO:argument: -l".
    static const QRegularExpression layout("^(\\d+):([A-Z]+|Level -?\\d+):(.*)$");
    QStringList out;
    for (const QString &record : records) {
        const auto match = layout.match(record);
        // A malformed record is kept and marked, so the number of records stays right and the
        // comparison shows the offending line.
        out << (match.hasMatch() ? match.captured(2) + ":" + match.captured(3) : "<bad> " + record);
    }
    return out;
}

} // namespace

class TestLogging : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void level_check_data();
    void level_check();
    void invalid_level_data();
    void invalid_level();
    void session_records();
    void threshold_data();
    void threshold();
    void file_emptied_at_start();
    void unopenable_file();
    void add_level_refusals_data();
    void add_level_refusals();
    void added_level_operations();
    void concurrent_records();

private:
    // Shared by all tests, so each uses its own file name.
    QTemporaryDir dir;
    QString path(const char *name) const { return dir.filePath(name); }
};

void TestLogging::initTestCase()
{
    QVERIFY(dir.isValid());
    lg::setup();
    // No method name is given, so it is derived from the level name as "trace"; the refusal and
    // operation tests count on both names.
    tandrel::addLoggingLevel("TRACE", 5);
}

void TestLogging::cleanup() { lg::root().close_output(); }

void TestLogging::level_check_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("number");
    // Names are accepted in any case, and "warn" and "fatal" are aliases that give the same
    // numbers as "warning" and "critical".
    const std::pair<const char *, int> rows[] = {{"Debug", 10},    {"debug", 10},   {"DEBUG", 10},
                                                 {"warn", 30},     {"WARNING", 30}, {"fatal", 50},
                                                 {"critical", 50}, {"error", 40},   {"info", 20},
                                                 {"trace", 5},     {"notset", 0}};
    for (const auto &[value, number] : rows)
        QTest::newRow(value) << value << number;
}

void TestLogging::level_check()
{
    QFETCH(QString, value);
    QFETCH(int, number);
    QCOMPARE(tandrel::checked_log_level(value.toStdString()), number);
}

void TestLogging::invalid_level_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("number") << "10";
    QTest::newRow("unknown, case kept") << "Verbose";
    QTest::newRow("empty") << "";
    QTest::newRow("operation name") << "info_";
}

void TestLogging::invalid_level()
{
    QFETCH(QString, value);
    // All rows use this one name, and none of them may create the file.
    const QString log = path("never.log");
    tandrel::CommandLineArgs args;
    args.logfile = log.toStdString();
    args.loglevel = value.toStdString();
    try {
        tandrel::start_session_log(args, {"prog"});
        QFAIL("no failure");
    } catch (const tandrel::InvalidLogLevel &failure) {
        // The message repeats the value as it was typed, not in upper case.
        QCOMPARE(QString::fromUtf8(failure.what()), "Invalid log level: " + value);
    }
    QVERIFY2(!QFile::exists(log), "the log file was opened before the level check");
}

void TestLogging::session_records()
{
    const QString log = path("run.log");
    tandrel::CommandLineArgs args;
    args.logfile = log.toStdString();
    args.loglevel = "info";
    // The list is only recorded; the settings come from args. It gives one start record, one for
    // the command and one for each of the four arguments, 6 in all.
    tandrel::start_session_log(args, {"/usr/bin/tandrel", "-l", "run.log", "--loglevel", "info"});
    const QStringList records = read_lines(log);
    const QStringList plain = without_times(records);
    QCOMPARE(plain.size(), 6);
    QVERIFY2(
        QRegularExpression("^INFO:session log, started at \\d{14}$").match(plain[0]).hasMatch(),
        qPrintable(plain[0]));
    QCOMPARE(plain.mid(1),
             (QStringList{"INFO:command: /usr/bin/tandrel", "INFO:argument: -l",
                          "INFO:argument: run.log", "INFO:argument: --loglevel",
                          "INFO:argument: info"}));
}

void TestLogging::threshold_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<int>("records");
    QTest::addColumn<bool>("debug_record");
    // Start, command and one argument make 3 INFO records. A threshold of DEBUG or lower adds the
    // runtime record, and one above INFO leaves none.
    QTest::newRow("info") << "info" << 3 << false;
    QTest::newRow("debug") << "debug" << 4 << true;
    QTest::newRow("trace") << "Trace" << 4 << true;
    QTest::newRow("notset") << "NOTSET" << 4 << true;
    QTest::newRow("warn") << "warn" << 0 << false;
    QTest::newRow("critical") << "fatal" << 0 << false;
}

void TestLogging::threshold()
{
    QFETCH(QString, level);
    QFETCH(int, records);
    QFETCH(bool, debug_record);
    // Each row writes to the same file, so the counts are right only if starting a session empties
    // it.
    const QString log = path("threshold.log");
    tandrel::CommandLineArgs args;
    args.logfile = log.toStdString();
    args.loglevel = level.toStdString();
    tandrel::start_session_log(args, {"prog", "--logfile=x"});
    // The file is created even when the threshold lets no record through.
    QVERIFY(QFile::exists(log));
    const QStringList plain = without_times(read_lines(log));
    QCOMPARE(plain.size(), records);
    if (records > 0)
        QCOMPARE(plain[2], QStringLiteral("INFO:argument: --logfile=x"));
    if (debug_record)
        QVERIFY2(plain[3].startsWith("DEBUG:runtime: Qt "), qPrintable(plain[3]));
}

void TestLogging::file_emptied_at_start()
{
    const QString log = path("old.log");
    {
        QFile old(log);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old content\n");
    }
    tandrel::CommandLineArgs args;
    args.logfile = log.toStdString();
    // Keeps the INFO start records out, so a size of 0 shows that the old content is gone.
    args.loglevel = "error";
    tandrel::start_session_log(args, {"prog"});
    QCOMPARE(QFileInfo(log).size(), qint64(0));

    // An empty name keeps no log: nothing is created in the working directory.
    const QString before = QDir::currentPath();
    // The working directory is moved here so that a file created by mistake would change the entry
    // count.
    QVERIFY(QDir::setCurrent(dir.path()));
    const int entries = QDir(dir.path()).count();
    args.logfile = "";
    args.loglevel = "debug";
    tandrel::start_session_log(args, {"prog", "--logfile="});
    QCOMPARE(int(QDir(dir.path()).count()), entries);
    QVERIFY(QDir::setCurrent(before));
}

void TestLogging::unopenable_file()
{
    tandrel::CommandLineArgs args;
    // The parent directories do not exist, so opening fails; they must not be created on the way.
    args.logfile = path("missing/dir/x.log").toStdString();
    QVERIFY_EXCEPTION_THROWN(tandrel::start_session_log(args, {"prog"}), tandrel::LogFileError);
}

void TestLogging::add_level_refusals_data()
{
    QTest::addColumn<QString>("levelName");
    QTest::addColumn<QString>("methodName");
    QTest::addColumn<QString>("message");
    QTest::newRow("level name taken") << "TRACE"
                                      << ""
                                      << "TRACE already defined in logging module";
    QTest::newRow("alias taken") << "WARN"
                                 << "warn2"
                                 << "WARN already defined in logging module";
    QTest::newRow("level name is an operation") << "info"
                                                << "xinfo"
                                                << "info already defined in logging module";
    QTest::newRow("method taken") << "VERBOSE"
                                  << "debug"
                                  << "debug already defined in logging module";
    // "Trace" is free as a level name, since stored names are compared with their case, but the
    // method derived from it, "trace", is taken.
    QTest::newRow("derived method taken") << "Trace"
                                          << ""
                                          << "trace already defined in logging module";
    QTest::newRow("logger operation") << "LEVELX"
                                      << "set_level"
                                      << "set_level already defined in logger class";
}

void TestLogging::add_level_refusals()
{
    QFETCH(QString, levelName);
    QFETCH(QString, methodName);
    QFETCH(QString, message);
    try {
        // No level uses the number 7, so it must still have its default name after the refusal.
        tandrel::addLoggingLevel(levelName.toStdString(), 7, methodName.toStdString());
        QFAIL("no refusal");
    } catch (const tandrel::LoggingError &failure) {
        QCOMPARE(QString::fromUtf8(failure.what()), message);
    }
    // Nothing was registered.
    QCOMPARE(QString::fromStdString(lg::level_name(7)), QStringLiteral("Level 7"));
}

void TestLogging::added_level_operations()
{
    tandrel::addLoggingLevel("NOTICE", 25, "notice_op");
    QCOMPARE(lg::level_number("NOTICE").value_or(-1), 25);
    QCOMPARE(tandrel::checked_log_level("notice"), 25);
    QVERIFY(lg::facility_defines("notice_op"));
    QVERIFY(lg::logger_defines("notice_op"));

    const QString log = path("ops.log");
    // The INFO threshold of 20 lets NOTICE at 25 through and stops TRACE at 5.
    lg::basic_config(lg::INFO, log.toStdString());
    lg::call("notice_op", "through the facility");
    lg::root().call("notice_op", "through the logger");
    lg::call("trace", "below the threshold");
    // A record at the threshold itself passes, so TRACE is now written while 3 is still dropped.
    lg::root().set_level(5);
    lg::root().call("trace", "now enabled");
    lg::log(3, "still below");
    QVERIFY_EXCEPTION_THROWN(lg::call("no_such_level", "x"), tandrel::LoggingError);
    QCOMPARE(without_times(read_lines(log)),
             (QStringList{"NOTICE:through the facility", "NOTICE:through the logger",
                          "TRACE:now enabled"}));
}

void TestLogging::concurrent_records()
{
    const QString log = path("threads.log");
    lg::basic_config(lg::INFO, log.toStdString());
    constexpr int threads = 4, per_thread = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        workers.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i)
                lg::info("thread " + std::to_string(t) + " record " + std::to_string(i));
        });
    }
    for (auto &worker : workers)
        worker.join();
    const QStringList plain = without_times(read_lines(log));
    // Expects 4 * 200 = 800 records. Their order between threads is left open; two records run
    // together would lower the count, and a torn one would lose its expected start.
    QCOMPARE(plain.size(), threads * per_thread);
    for (const QString &record : plain)
        QVERIFY2(record.startsWith("INFO:thread "), qPrintable(record));
}

QTEST_APPLESS_MAIN(TestLogging)
#include "tst_logging.moc"
