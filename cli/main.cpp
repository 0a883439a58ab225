// tandrel-cli: the command-line face of Tandrel, on the same session layer as the window.

#include "cli/cliargs.h"
#include "cli/clirunner.h"
#include "cli/guardedcoreapplication.h"
#include "cli/interruptnotifier.h"
#include "cli/profileargs.h"

#include "shell/crashreport.h"
#include "shell/failurereport.h"
#include "shell/processsetup.h"

#include "tessary/diag.h"

#include <QTimer>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

namespace {

using tandrel::cli::CliRunner;

// The run that a failure nothing handled ends; null outside the event loop. Guarded, so that a
// worker thread's report never reaches a run that is being destroyed.
std::mutex g_run_mutex;
CliRunner *g_run = nullptr;

void set_run(CliRunner *run)
{
    const std::lock_guard<std::mutex> lock(g_run_mutex);
    g_run = run;
}

// The failure report's presenter: the text on standard error, and the run ends (on its own
// thread) with EXIT_INTERNAL_FAILURE.
void present_report(const std::string &text)
{
    std::cerr << text << std::flush;
    const std::lock_guard<std::mutex> lock(g_run_mutex);
    if (CliRunner *run = g_run)
        QMetaObject::invokeMethod(
            run, [run] { run->internal_failure(); }, Qt::QueuedConnection);
}

std::string program_name(const char *path)
{
    const std::string text = path && *path ? path : "tandrel-cli";
    return text.substr(text.rfind('/') + 1);
}

int run(int argc, char *argv[], const tandrel::cli::CliOptions &options, const std::string &prog)
{
    tandrel::cli::GuardedCoreApplication application(argc, argv);
    CliRunner runner(options, prog);
    const std::string problem = runner.prepare();
    if (!problem.empty()) {
        std::cerr << tandrel::cli::cli_usage_error(prog, problem) << std::flush;
        return tandrel::cli::EXIT_USAGE;
    }
    // Only now: while prepare() reads the answers file (a FIFO, a slow disk) Ctrl+C and
    // SIGTERM keep their default and end the program at once.
    tandrel::cli::InterruptNotifier interrupts;
    QObject::connect(&interrupts, &tandrel::cli::InterruptNotifier::interrupted, &runner,
                     &CliRunner::interrupt);
    runner.watch_interrupts(interrupts.pending_descriptor());
    QObject::connect(&runner, &CliRunner::finished, &application,
                     [&application](int status) { application.exit(status); });
    QTimer::singleShot(0, &runner, [&runner] { runner.start(); });
    set_run(&runner);
    const int status = application.exec();
    set_run(nullptr);
    runner.watch_interrupts(-1); // the notifier, and its descriptor, go first
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    tandrel::ignore_broken_pipe_signal();
    const std::string prog = program_name(argc > 0 ? argv[0] : nullptr);
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const tandrel::cli::CliParseResult parsed =
        tandrel::cli::parse_cli_args_with_profile(args, prog);
    if (parsed.action == tandrel::cli::CliParseResult::Action::Exit) {
        std::cout << parsed.out_text << std::flush;
        std::cerr << parsed.err_text << std::flush;
        return parsed.status;
    }
    // Standard output carries the device's data: the engine's lines go to standard error,
    // and only when asked for.
    tessary::set_diag_stream(parsed.options.verbose ? stderr : nullptr);
    tandrel::install_failure_report(&present_report);
    tandrel::install_crash_report(tandrel::report_file_path());
    return run(argc, argv, parsed.options, prog);
}
