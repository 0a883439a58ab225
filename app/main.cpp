#include "shell/commandline.h"
#include "shell/crashreport.h"
#include "shell/excepthook.h"
#include "shell/logging.h"
#include "shell/processsetup.h"
#include "tandrelapplication.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Runs start-up and the event loop. A failure that nothing handled goes to the failure
// report (once) and ends the program with STARTUP_FAILURE_STATUS.
template <typename Body>
int run_start_up(Body &&body)
{
    try {
        return body();
    } catch (const CommandLineExit &request) {
        return request.status;
    } catch (...) {
        return tandrel::report_startup_failure(std::current_exception());
    }
}

// Without a display the application object cannot be built. The command line is still
// answered (--version, --help and a malformed line need no window); a start that would
// show the window ends with one line on standard error.
int run_without_display(const std::vector<std::string> &argv, const std::string &problem)
{
    const std::string prog = tandrel::program_name(argv);
    const tandrel::CommandLineResult result = tandrel::answer_command_line(
        std::vector<std::string>(argv.begin() + (argv.empty() ? 0 : 1), argv.end()), prog);
    if (result.action == tandrel::CommandLineResult::Action::Exit)
        return result.status;
    std::cerr << prog << ": cannot show the window without a display: " << problem << std::endl;
    return tandrel::STARTUP_FAILURE_STATUS;
}

} // namespace

int main(int argc, char *argv[])
{
    tandrel::ignore_broken_pipe_signal();
    tandrel::logging::setup();
    Q_INIT_RESOURCE(resources);
    tandrel::install_excepthook();
    tandrel::install_crash_report(tandrel::report_file_path());
    return run_start_up([&argc, argv] {
        tandrel::addLoggingLevel("TRACE", 5);
        const std::vector<std::string> arguments(argv, argv + argc);
        if (const auto problem = tandrel::missing_display(arguments))
            return run_without_display(arguments, *problem);
        TandrelApplication application(argc, argv);
        return application.exec();
    });
}
