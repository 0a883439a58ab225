// Soak: many Connect/exchange/end cycles of the connection engine in all four modes against
// loopback peers; afterwards the process must hold the same descriptors and threads as
// before, its memory must not grow with the count, and no byte may have been lost, garbled
// or reordered. Prints a summary; exits with 1 on any mismatch.
//
//   build/bench/soak --cycles 1000
//   build/bench/soak --cycles 1000 --timeout 0     (the window's own 0.05 s time-out)

#include "soak.h"

#include "loopback.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <iostream>

namespace {

// The checked choices of one command line. parse overwrites each of these values, as its parser
// has a default text of its own for every option; a changed default has to be changed in both
// places.
struct Settings {
    int cycles = 1000;
    // No value stands for the engine's own time-out, which the command line asks for with 0.
    std::optional<double> timeout = 0.01;
    QStringList modes = soak::all_modes();
    long max_rss_growth_kib = 4096;
};

// Does not return on bad input: process() ends the program itself for --help or an unknown option,
// and showHelp(2) ends it with status 2. The code after each check therefore relies on the value
// being good.
Settings parse(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Opens, uses and ends connections in the four modes against loopback peers "
        "(127.0.0.1 only), checking every byte each way, then compares open descriptors, "
        "threads and resident memory with the figures from before.\n\n"
        "Speed: each cycle is bounded by the engine's own waits, which scale with the "
        "receive time-out: a burst is complete after 4 time-outs of silence and ending a "
        "connection holds for 2 time-outs; a server's first write also waits 0.1 s for "
        "its hand-over, whatever the time-out. The soak therefore passes a time-out of "
        "0.01 s by default; --timeout 0 runs with the engine's default 0.05 s, as the "
        "window does (about four times slower)."));
    parser.addHelpOption();
    const QCommandLineOption cycles(QStringLiteral("cycles"),
                                    QStringLiteral("Cycles per mode (default 1000)."),
                                    QStringLiteral("n"), QStringLiteral("1000"));
    const QCommandLineOption timeout(
        QStringLiteral("timeout"),
        QStringLiteral("Receive time-out in seconds passed to each connection (default "
                       "0.01; 0 selects the engine's default, 0.05)."),
        QStringLiteral("seconds"), QStringLiteral("0.01"));
    const QCommandLineOption modes(QStringLiteral("modes"),
                                   QStringLiteral("Comma-separated modes (default "
                                                  "tcpc,tcps,udpc,udps)."),
                                   QStringLiteral("list"), soak::all_modes().join(','));
    const QCommandLineOption growth(
        QStringLiteral("max-rss-growth"),
        QStringLiteral("Largest allowed growth of resident memory, in KiB, between a "
                       "quarter of the cycles and the end (default 4096)."),
        QStringLiteral("kib"), QStringLiteral("4096"));
    parser.addOptions({cycles, timeout, modes, growth});
    parser.process(app);

    Settings settings;
    bool ok = true;
    settings.cycles = parser.value(cycles).toInt(&ok);
    if (!ok || settings.cycles < 1)
        parser.showHelp(2);
    const double seconds = parser.value(timeout).toDouble(&ok);
    if (!ok || seconds < 0)
        parser.showHelp(2);
    // The number 0 turns into "no value" here, so soak::run never gets a time-out of zero: "0"
    // gives nullopt, "0.02" gives 0.02.
    settings.timeout = seconds == 0 ? std::nullopt : std::optional<double>(seconds);
    // Empty parts are dropped, so "tcpc,,udpc" gives two modes. Each remaining name must match one
    // of soak::all_modes() exactly, letter case included.
    settings.modes = parser.value(modes).split(',', Qt::SkipEmptyParts);
    for (const QString &mode : settings.modes) {
        if (!soak::all_modes().contains(mode))
            parser.showHelp(2);
    }
    settings.max_rss_growth_kib = parser.value(growth).toLong(&ok);
    if (!ok)
        parser.showHelp(2);
    return settings;
}

// Diagnostic lines that tell of a failure: anything with "Error" or a failed worker.
QStringList failure_lines(const std::string &output)
{
    // "Error" counts anywhere in a line and only with its capital letter; "on_failed" counts only
    // at the start of a line. The lines keep their order, so the first failures are the ones main
    // reports.
    QStringList found;
    for (const QString &line : QString::fromStdString(output).split('\n')) {
        if (line.contains(QStringLiteral("Error")) || line.startsWith(QStringLiteral("on_failed")))
            found.append(line);
    }
    return found;
}

// The fixed column widths keep the three calls in main aligned under each other.
void print_usage(const char *label, const soak::Usage &usage)
{
    std::printf("  %-22s descriptors %4d   threads %3d   VmRSS %7ld KiB\n", label,
                usage.descriptors, usage.threads, usage.rss_kib);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const Settings settings = parse(app);

    soak::Report report;
    // Declared outside the block because the text is needed after the capture has ended.
    std::string diagnostics;
    {
        // The engine's diagnostic lines (two or three per connection) go to a file while the
        // cycles run; they are searched for failures afterwards.
        loopback::StdoutCapture capture;
        // Progress goes to standard error because standard output is being captured; on standard
        // output these lines would land in the text that is searched for failures.
        report = soak::run(settings.cycles, settings.timeout, settings.modes, [&](int cycle) {
            if (cycle % 100 == 0)
                std::fprintf(stderr, "soak: %d cycles\n", cycle);
        });
        capture.restore();
        diagnostics = capture.text();
    }
    const QStringList bad_lines = failure_lines(diagnostics);
    // Growth counts from a quarter of the cycles and not from the start, so memory taken once by
    // the first cycles does not count as a leak. With 20000 KiB at the quarter and 23000 KiB at
    // the end it is 3000 KiB, within the default 4096. It can be negative.
    const long growth = report.after.rss_kib - report.quarter.rss_kib;

    // The text that qPrintable points to is a temporary; it lives until the end of this statement,
    // which is long enough for printf but not for a pointer kept in a variable.
    std::printf("soak: %d cycles per mode, receive time-out %s\n", settings.cycles,
                settings.timeout ? qPrintable(QString::number(*settings.timeout))
                                 : "0.05 (default)");
    // A mode without a completed cycle prints 0.0 ms, as the division is made only for a count
    // other than zero.
    for (const auto &[mode, totals] : report.per_mode) {
        std::printf("  %s: %5d cycles  %9lld bytes to the peer  %9lld bytes from the peer  "
                    "%6.1f ms per cycle\n",
                    qPrintable(mode), totals.cycles, static_cast<long long>(totals.bytes_to_peer),
                    static_cast<long long>(totals.bytes_from_peer),
                    totals.cycles ? double(totals.milliseconds) / totals.cycles : 0.0);
    }
    print_usage("before:", report.before);
    print_usage("after a quarter:", report.quarter);
    print_usage("after:", report.after);
    std::printf("  RSS growth from a quarter to the end: %ld KiB (allowed %ld)\n", growth,
                settings.max_rss_growth_kib);
    std::printf("  elapsed: %.1f s\n", report.milliseconds / 1000.0);

    bool ok = true;
    // Notes a failure and goes on, so one run reports every kind of mismatch and not just the
    // first.
    const auto fail = [&ok](const QString &what) {
        std::printf("FAIL: %s\n", qPrintable(what));
        ok = false;
    };
    for (const QString &fault : report.faults)
        fail(fault);
    // At most ten lines are shown, to keep one repeated error from flooding the summary; one line
    // is enough to fail the run.
    for (const QString &line : bad_lines.mid(0, 10))
        fail(QStringLiteral("diagnostic line: ") + line);
    // Descriptors and threads must match exactly, fewer being a failure too. Memory gets an
    // allowance instead, and growth equal to the limit still passes.
    if (report.after.descriptors != report.before.descriptors)
        fail(QStringLiteral("open descriptors changed"));
    if (report.after.threads != report.before.threads)
        fail(QStringLiteral("threads changed"));
    if (growth > settings.max_rss_growth_kib)
        fail(QStringLiteral("resident memory grew with the number of cycles"));
    std::printf("%s\n", ok ? "soak: OK" : "soak: FAILED");
    return ok ? 0 : 1;
}
