/*
 * Opens a session's log: the level name becomes a number, the root logger is configured with it,
 * and the opening records follow through that logger. Configuration has to precede the records,
 * because the logger drops them while it has no output.
 */
#include "shell/sessionlog.h"

#include "shell/logging.h"

#include <QtGlobal>

#include <algorithm>
#include <cctype>
#include <ctime>

namespace tandrel {

namespace {

constexpr const char *NULL_DEVICE = "/dev/null";

std::string local_time_text()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    const size_t length = std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return std::string(text, length);
}

// Clang defines __GNUC__ too, so its own macro is tested first.
std::string compiler_description()
{
#if defined(__clang__)
    return std::string("clang ") + __clang_version__;
#elif defined(__GNUC__)
    return std::string("GCC ") + __VERSION__;
#else
    return "unknown compiler";
#endif
}

} // namespace

int checked_log_level(const std::string &loglevel)
{
    std::string upper = loglevel;
    // The unsigned char parameter matters: std::toupper is undefined for negative values. "warn"
    // becomes "WARN", which gives 30.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const auto level = logging::level_number(upper);
    if (!level)
        throw InvalidLogLevel("Invalid log level: " + loglevel);
    return *level;
}

std::string runtime_description()
{
    // qVersion() names the Qt library loaded now, QT_VERSION_STR the headers compiled against;
    // they can differ.
    return std::string("runtime: Qt ") + qVersion() + " (built against " + QT_VERSION_STR
        + "), C++ " + std::to_string(__cplusplus) + ", " + compiler_description();
}

void start_session_log(const CommandLineArgs &args, const std::vector<std::string> &full_argv)
{
    const int level = checked_log_level(args.loglevel);
    const std::string file_name =
        args.logfile && !args.logfile->empty() ? *args.logfile : std::string(NULL_DEVICE);
    const std::string started = local_time_text();
    logging::basic_config(level, file_name);
    logging::info("session log, started at " + started);
    logging::info("command: " + (full_argv.empty() ? std::string() : full_argv.front()));
    for (size_t i = 1; i < full_argv.size(); ++i)
        logging::info("argument: " + full_argv[i]);
    // DEBUG is 10, so a threshold of INFO (20) leaves this record out.
    logging::debug(runtime_description());
}

} // namespace tandrel
