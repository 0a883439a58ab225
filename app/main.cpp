#include "tandrel/logging.h"
#include "tandrelapplication.h"

#include <exception>
#include <iostream>

namespace {

// Runs start-up and the event loop. A failure that nothing handled ends the program:
// its message goes to standard error and the status is 1.
template <typename Body>
int run_start_up(Body &&body)
{
    try {
        return body();
    } catch (const CommandLineExit &request) {
        return request.status;
    } catch (const std::exception &failure) {
        std::cerr << failure.what() << std::endl;
        return 1;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    tandrel::logging::setup();
    Q_INIT_RESOURCE(resources);
    return run_start_up([&argc, argv] {
        tandrel::addLoggingLevel("TRACE", 5);
        TandrelApplication application(argc, argv);
        return application.exec();
    });
}
