/*
 * Checks how arguments become a CommandLineResult, which either lets the program run with its
 * options filled in or tells it to exit with a status and a text. Three table-driven tests split
 * the outcomes: accepted lines give status 0 and no text, refused ones status 2 and an error text,
 * and help or version status 0 and an output text. A last test passes a program name of its own
 * and compares the texts built with it. The parser hands its texts back in the result, so they are
 * compared directly.
 */
#include "shell/commandline.h"

#include <QtTest>

using tandrel::CommandLineResult;
using tandrel::parse_command_line;

// Lets the argument list be a column type of the test tables. It has to stand at global scope,
// ahead of the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

const std::string USAGE = "usage: tandrel [-h] [-v] [-l LOGFILE] [--loglevel LOGLEVEL]\n";
// Stands for a logfile option that was not given, which must stay distinct from one given with an
// empty name, as in "--logfile=".
constexpr const char *ABSENT = "<absent>";

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void parses_data();
    void parses();
    void refuses_data();
    void refuses();
    void ends_early_data();
    void ends_early();
    void names_the_program();
};

void TestCommandLine::parses_data()
{
    QTest::addColumn<std::vector<std::string>>("args");
    QTest::addColumn<QString>("logfile");
    QTest::addColumn<QString>("loglevel");

    using V = std::vector<std::string>;
    QTest::newRow("nothing") << V{} << ABSENT << "info";
    QTest::newRow("separate values") << V{"-l", "run.log", "--loglevel", "info"} << "run.log"
                                     << "info";
    QTest::newRow("long name") << V{"--logfile", "a.log"} << "a.log"
                               << "info";
    // A prefix is enough when it fits one option only: "--logf" can only be the logfile and
    // "--logl" only the level. The shorter "--log" fits both and is refused further down.
    QTest::newRow("unambiguous prefix") << V{"--logf", "a.log", "--logl", "debug"} << "a.log"
                                        << "debug";
    // Only the first '=' separates name and value, so the value keeps the second one.
    QTest::newRow("equals") << V{"--logfile=a=b.log"} << "a=b.log"
                            << "info";
    QTest::newRow("prefix with equals") << V{"--logle=warn"} << ABSENT << "warn";
    QTest::newRow("attached short value") << V{"-lrun.log"} << "run.log"
                                          << "info";
    QTest::newRow("short with equals") << V{"-l=run.log"} << "run.log"
                                       << "info";
    QTest::newRow("empty logfile") << V{"--logfile="} << ""
                                   << "info";
    QTest::newRow("empty separate value") << V{"-l", ""} << ""
                                          << "info";
    QTest::newRow("dash value") << V{"-l", "-"} << "-"
                                << "info";
    // A dash followed by a number counts as a value, and so does a lone dash, whereas "-v" in the
    // same place is refused as an option.
    QTest::newRow("negative-number value") << V{"-l", "-5"} << "-5"
                                           << "info";
    QTest::newRow("last wins") << V{"-l", "a", "-l", "b"} << "b"
                               << "info";
    // The parser passes the level on as text, so a value such as "10" is accepted here.
    QTest::newRow("level not checked here") << V{"--loglevel", "10"} << ABSENT << "10";
    // -l takes the rest of its group as its value, so the v is a file name and not the version
    // flag.
    QTest::newRow("grouped short value") << V{"-lv"} << "v"
                                         << "info";
}

void TestCommandLine::parses()
{
    QFETCH(std::vector<std::string>, args);
    QFETCH(QString, logfile);
    QFETCH(QString, loglevel);

    const CommandLineResult result = parse_command_line(args);
    QCOMPARE(result.action, CommandLineResult::Action::Run);
    QCOMPARE(result.status, 0);
    QVERIFY(result.out_text.empty());
    QVERIFY(result.err_text.empty());
    const QString stored =
        result.args.logfile ? QString::fromStdString(*result.args.logfile) : ABSENT;
    QCOMPARE(stored, logfile);
    QCOMPARE(QString::fromStdString(result.args.loglevel), loglevel);
}

void TestCommandLine::refuses_data()
{
    QTest::addColumn<std::vector<std::string>>("args");
    QTest::addColumn<QString>("message");

    using V = std::vector<std::string>;
    QTest::newRow("ambiguous prefix")
        << V{"--log", "x"} << "ambiguous option: --log could match --logfile, --loglevel";
    // The ambiguity is reported although -v comes first, so names have to be resolved before an
    // option takes effect. A missing value after -v does not win in this way; see the rows of
    // ends_early.
    QTest::newRow("ambiguous before version")
        << V{"-v", "--log", "x"} << "ambiguous option: --log could match --logfile, --loglevel";
    // The message repeats the argument as typed, with its value.
    QTest::newRow("ambiguous with equals")
        << V{"--lo=x"} << "ambiguous option: --lo=x could match --logfile, --loglevel";
    QTest::newRow("missing value") << V{"-l"} << "argument -l/--logfile: expected one argument";
    QTest::newRow("option as value")
        << V{"-l", "-v"} << "argument -l/--logfile: expected one argument";
    QTest::newRow("missing level")
        << V{"--loglevel"} << "argument --loglevel: expected one argument";
    QTest::newRow("value after --")
        << V{"--loglevel", "--", "x"} << "argument --loglevel: expected one argument";
    QTest::newRow("stray argument") << V{"x"} << "unrecognized arguments: x";
    // "f" belongs to -l, so only "a" and "b" are left over, and they are reported together in
    // their order.
    QTest::newRow("strays gathered") << V{"a", "-l", "f", "b"} << "unrecognized arguments: a b";
    QTest::newRow("unknown option") << V{"--bogus"} << "unrecognized arguments: --bogus";
    QTest::newRow("unknown short") << V{"-x"} << "unrecognized arguments: -x";
    QTest::newRow("double dash") << V{"--", "x"} << "unrecognized arguments: -- x";
    QTest::newRow("value on flag")
        << V{"--version=3"} << "argument -v/--version: ignored explicit argument '3'";
    // -v takes no value and x is no known flag, so the rest of the group is reported as a value
    // given to -v. In "-vh" the rest is a known flag and the version is shown.
    QTest::newRow("unknown grouped flag")
        << V{"-vx"} << "argument -v/--version: ignored explicit argument 'x'";
}

void TestCommandLine::refuses()
{
    QFETCH(std::vector<std::string>, args);
    QFETCH(QString, message);

    const CommandLineResult result = parse_command_line(args);
    QCOMPARE(result.action, CommandLineResult::Action::Exit);
    QCOMPARE(result.status, 2);
    QVERIFY(result.out_text.empty());
    // The whole text is compared, so the usage line, the prefix, the message and the final newline
    // are all fixed.
    QCOMPARE(QString::fromStdString(result.err_text),
             QString::fromStdString(USAGE + "tandrel: error: ") + message + "\n");
}

void TestCommandLine::ends_early_data()
{
    QTest::addColumn<std::vector<std::string>>("args");
    QTest::addColumn<bool>("help");

    using V = std::vector<std::string>;
    QTest::newRow("-v") << V{"-v"} << false;
    QTest::newRow("--version") << V{"--version"} << false;
    QTest::newRow("prefix --vers") << V{"--vers"} << false;
    QTest::newRow("version wins over a bad level") << V{"--loglevel", "nonsense", "-v"} << false;
    QTest::newRow("version before a missing value") << V{"-v", "-l"} << false;
    // Stray arguments are reported only after the whole line has been read, so a later -v ends the
    // run first.
    QTest::newRow("version before a stray argument") << V{"x", "-v"} << false;
    // In a group the first flag decides: "-vh" prints the version, "-hv" the help.
    QTest::newRow("grouped -vh") << V{"-vh"} << false;
    QTest::newRow("-h") << V{"-h"} << true;
    QTest::newRow("--help") << V{"--help", "--bogus"} << true;
    QTest::newRow("grouped -hv") << V{"-hv"} << true;
}

void TestCommandLine::ends_early()
{
    QFETCH(std::vector<std::string>, args);
    QFETCH(bool, help);

    const CommandLineResult result = parse_command_line(args);
    QCOMPARE(result.action, CommandLineResult::Action::Exit);
    QCOMPARE(result.status, 0);
    QVERIFY(result.err_text.empty());
    const QString out = QString::fromStdString(result.out_text);
    if (!help) {
        QCOMPARE(out, QStringLiteral("0.2.0\n"));
        return;
    }
    QVERIFY(out.startsWith(QString::fromStdString(USAGE)));
    QVERIFY(out.contains("print version number and exit"));
    QVERIFY(out.contains("name of logfile to use (old content will be lost), if no name "
                         "specified, a generic name will be used"));
    QVERIFY(out.contains("log level used in logfile"));
    QVERIFY(out.contains("-l LOGFILE, --logfile LOGFILE"));
}

// The usage line and the help text are built from the option table with the name the
// program was started under.
void TestCommandLine::names_the_program()
{
    // The directory and the space show that the name is used as given, neither shortened to its
    // last part nor quoted.
    const std::string prog = "/opt/bench tools/tandrel";
    const std::string usage = "usage: " + prog + " [-h] [-v] [-l LOGFILE] [--loglevel LOGLEVEL]\n";
    QCOMPARE(QString::fromStdString(tandrel::usage_text(prog)), QString::fromStdString(usage));

    // The name appears twice in a refusal, in the usage line and in front of "error:".
    const CommandLineResult refused = parse_command_line({"--bogus"}, prog);
    QCOMPARE(QString::fromStdString(refused.err_text),
             QString::fromStdString(usage + prog + ": error: unrecognized arguments: --bogus\n"));

    const CommandLineResult help = parse_command_line({"--help"}, prog);
    // Comparing the full text also fixes the order of the options, the indentation and that long
    // descriptions are not wrapped.
    QCOMPARE(QString::fromStdString(help.out_text),
             QString::fromStdString(usage
                                    + "\noptions:\n"
                                      "  -h, --help\n"
                                      "                        show this help message and exit\n"
                                      "  -v, --version\n"
                                      "                        print version number and exit\n"
                                      "  -l LOGFILE, --logfile LOGFILE\n"
                                      "                        name of logfile to use (old content "
                                      "will be lost), if no name specified, a generic name will be "
                                      "used\n"
                                      "  --loglevel LOGLEVEL\n"
                                      "                        log level used in logfile\n"));
}

QTEST_APPLESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
