#include "shell/processsetup.h"

#include <dlfcn.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>

namespace tandrel {

namespace {

// The platform Qt picks when neither -platform nor QT_QPA_PLATFORM names one.
constexpr const char *DEFAULT_PLATFORM = "xcb";

// The value of Qt's option name ("-name value" or "--name value"), if given.
std::optional<std::string> qt_option(const std::vector<std::string> &argv, const char *name)
{
    std::optional<std::string> value;
    for (std::size_t i = 1; i + 1 < argv.size(); ++i) {
        const std::string &arg = argv[i];
        const std::string bare = arg.rfind("--", 0) == 0 ? arg.substr(1) : arg;
        if (bare == std::string("-") + name)
            value = argv[++i];
    }
    return value;
}

std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string chosen_platform(const std::vector<std::string> &argv)
{
    std::string platform = qt_option(argv, "platform").value_or(environment("QT_QPA_PLATFORM"));
    if (platform.empty())
        platform = DEFAULT_PLATFORM;
    return platform.substr(0, platform.find(':')); // the plugin's own arguments follow a colon
}

// Connects to the X display the way Qt's X11 platform will. libxcb is loaded at run time:
// it is there wherever that platform is, and the program needs no build-time tie to it.
std::optional<std::string> x_display_problem(const std::optional<std::string> &display)
{
    if (!display && environment("DISPLAY").empty())
        return std::string("DISPLAY is not set");
    void *library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return std::nullopt; // Qt will report it
    using Connect = void *(*)(const char *, int *);
    using HasError = int (*)(void *);
    using Disconnect = void (*)(void *);
    const auto connect = reinterpret_cast<Connect>(dlsym(library, "xcb_connect"));
    const auto has_error = reinterpret_cast<HasError>(dlsym(library, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(dlsym(library, "xcb_disconnect"));
    std::optional<std::string> problem;
    if (connect && has_error && disconnect) {
        void *connection = connect(display ? display->c_str() : nullptr, nullptr);
        if (has_error(connection))
            problem =
                "cannot connect to display \"" + display.value_or(environment("DISPLAY")) + "\"";
        disconnect(connection); // also for a failed connection
    }
    dlclose(library);
    return problem;
}

} // namespace

void ignore_broken_pipe_signal()
{
    struct sigaction action { };
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

std::optional<std::string> missing_display(const std::vector<std::string> &argv)
{
    if (chosen_platform(argv) != "xcb")
        return std::nullopt;
    return x_display_problem(qt_option(argv, "display"));
}

} // namespace tandrel
