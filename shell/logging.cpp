/*
 * Writes levelled log records to a file and lets new levels be added by name at run time. A
 * process-wide registry maps level names, numbers and operation names, and the facility's
 * functions forward to one root Logger. A record is filtered by the logger's level, formatted with
 * the registry's help, then written under the logger's own mutex. The two mutexes are never held
 * together here.
 */
#include "shell/logging.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <map>
#include <set>

namespace tandrel {
namespace logging {

namespace {

using Clock = std::chrono::steady_clock;

// The facility's registries. The names of the facility's own operations and of the
// Logger type's operations are fixed sets; level names and the level operations grow
// with addLoggingLevel.
struct Registry {
    // Guards all the fields below. It is not recursive, so code that holds it must not call
    // level_name, facility_defines or another function that locks it.
    std::mutex mutex;
    Clock::time_point start = Clock::now();
    std::map<int, std::string> number_to_name{{CRITICAL, "CRITICAL"}, {ERROR, "ERROR"},
                                              {WARNING, "WARNING"},   {INFO, "INFO"},
                                              {DEBUG, "DEBUG"},       {NOTSET, "NOTSET"}};
    std::map<std::string, int> level_names{
        {"CRITICAL", CRITICAL}, {"FATAL", FATAL}, {"ERROR", ERROR}, {"WARNING", WARNING},
        {"WARN", WARN},         {"INFO", INFO},   {"DEBUG", DEBUG}, {"NOTSET", NOTSET}};
    std::set<std::string> facility_operations{
        "setup",          "level_number", "level_name",   "facility_defines",
        "logger_defines", "root",         "basic_config", "log",
        "debug",          "info",         "warning",      "warn",
        "error",          "critical",     "fatal",        "exception",
        "call",           "Logger"};
    std::set<std::string> logger_operations{
        "set_level", "level",    "is_enabled_for", "set_output", "close_output",
        "log",       "debug",    "info",           "warning",    "warn",
        "error",     "critical", "fatal",          "exception",  "call"};
    // Level operations callable by name, on the facility and on the Logger type.
    std::map<std::string, int> facility_methods{
        {"debug", DEBUG}, {"info", INFO},         {"warning", WARNING}, {"warn", WARNING},
        {"error", ERROR}, {"critical", CRITICAL}, {"fatal", CRITICAL},  {"exception", ERROR}};
    // Starts as a copy of the table above, so it must be declared after it: members are
    // initialised in declaration order.
    std::map<std::string, int> logger_methods = facility_methods;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

long long elapsed_ms()
{
    auto &reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - reg.start).count();
}

// The table is passed as a pointer to member so that it is reached only after the lock is taken.
// The level is returned by value and stays valid afterwards.
std::optional<int> method_level(const std::map<std::string, int> Registry::*table,
                                const std::string &method)
{
    auto &reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    const auto &methods = reg.*table;
    const auto found = methods.find(method);
    if (found == methods.end())
        return std::nullopt;
    return found->second;
}

} // namespace

void setup()
{
    auto &reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    // Later records count their milliseconds from this moment. Without a call to setup, the count
    // starts when the registry is first used.
    reg.start = Clock::now();
}

std::optional<int> level_number(const std::string &name)
{
    auto &reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    const auto found = reg.level_names.find(name);
    if (found == reg.level_names.end())
        return std::nullopt;
    return found->second;
}

std::string level_name(int number)
{
    auto &reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    const auto found = reg.number_to_name.find(number);
    // A number without a name is still usable: 15 gives "Level 15" unless a level has been added
    // for it.
    if (found == reg.number_to_name.end())
        return "Level " + std::to_string(number);
    return found->second;
}

bool facility_defines(const std::string &name)
{
    auto &reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    // Level names count as facility names but not as logger names: "INFO" is defined here, while
    // logger_defines does not find it.
    return reg.level_names.count(name) || reg.facility_operations.count(name)
        || reg.facility_methods.count(name);
}

bool logger_defines(const std::string &name)
{
    auto &reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    return reg.logger_operations.count(name) || reg.logger_methods.count(name);
}

Logger::~Logger() { close_output(); }

void Logger::set_level(int level)
{
    std::lock_guard<std::mutex> lock(mutex_);
    level_ = level;
}

int Logger::level() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return level_;
}

// A message at exactly the logger's level passes. level() takes mutex_, so this must not be called
// with that mutex held.
bool Logger::is_enabled_for(int level) const { return level >= this->level(); }

void Logger::set_output(const std::string &file_name)
{
    // Opened before the current output is touched, so a failure throws and leaves logging to the
    // old file as it was. Mode "w" empties an existing file.
    std::FILE *file = std::fopen(file_name.c_str(), "w");
    if (!file) {
        // Saved at once, because building the message may change errno.
        const int error_number = errno;
        throw LogFileError(tessary::describe_errno(error_number) + ": '" + file_name + "'");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (output_)
        std::fclose(output_);
    output_ = file;
}

void Logger::close_output()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (output_)
        std::fclose(output_);
    output_ = nullptr;
}

void Logger::log(int level, const std::string &message)
{
    if (!is_enabled_for(level))
        return;
    // Formatted before mutex_ is taken, since both helpers lock the registry. "ready" at INFO
    // after 1500 ms becomes "1500:INFO:ready".
    const std::string record =
        std::to_string(elapsed_ms()) + ":" + level_name(level) + ":" + message + "\n";
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked under the lock, as another thread may close the output at any moment before it.
    // Without an output the record is dropped.
    if (!output_)
        return;
    std::fputs(record.c_str(), output_);
    // Flushed after each record, so that records already logged survive a crash of the program.
    std::fflush(output_);
}

void Logger::call(const std::string &method, const std::string &message)
{
    const auto level = method_level(&Registry::logger_methods, method);
    if (!level)
        throw LoggingError("Logger has no operation " + method);
    log(*level, message);
}

Logger &root()
{
    static Logger instance;
    return instance;
}

void basic_config(int level, const std::string &file_name)
{
    // The file comes first: if it cannot be opened, the exception leaves the level unchanged too.
    root().set_output(file_name);
    root().set_level(level);
}

void log(int level, const std::string &message) { root().log(level, message); }

void call(const std::string &method, const std::string &message)
{
    const auto level = method_level(&Registry::facility_methods, method);
    if (!level)
        throw LoggingError("logging has no operation " + method);
    root().log(*level, message);
}

} // namespace logging

void addLoggingLevel(const std::string &levelName, int levelNum, const std::string &methodName)
{
    std::string method = methodName;
    if (method.empty()) {
        method = levelName;
        // Level "TRACE" gets the method "trace". The unsigned char parameter matters because
        // tolower is undefined for negative values other than EOF.
        std::transform(method.begin(), method.end(), method.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    auto &reg = logging::registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    // Repeats the test of facility_defines, which cannot be called here because it would lock the
    // mutex already held.
    const auto facility_has = [&reg](const std::string &name) {
        return reg.level_names.count(name) || reg.facility_operations.count(name)
            || reg.facility_methods.count(name);
    };
    // All the checks come before the first change, under one lock, so a refused level leaves the
    // registry as it was.
    if (facility_has(levelName))
        throw LoggingError(levelName + " already defined in logging module");
    if (facility_has(method))
        throw LoggingError(method + " already defined in logging module");
    if (reg.logger_operations.count(method) || reg.logger_methods.count(method))
        throw LoggingError(method + " already defined in logger class");
    // Only names are checked for clashes, not numbers. Adding "NOTICE" with INFO's number makes
    // info records show NOTICE, while level_number still finds "INFO".
    reg.number_to_name[levelNum] = levelName;
    reg.level_names[levelName] = levelNum;
    reg.logger_methods[method] = levelNum;
    reg.facility_methods[method] = levelNum;
}

} // namespace tandrel
