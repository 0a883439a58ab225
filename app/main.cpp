#include "tandrel/excepthook.h"
#include "tandrel/logging.h"
#include "tandrelapplication.h"

#include <exception>
#include <iostream>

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

} // namespace

int main(int argc, char *argv[])
{
    tandrel::logging::setup();
    Q_INIT_RESOURCE(resources);
    tandrel::install_excepthook();
    return run_start_up([&argc, argv] {
        tandrel::addLoggingLevel("TRACE", 5);
        TandrelApplication application(argc, argv);
        return application.exec();
    });
}
