#pragma once

#include "tessary/error.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

// A small logging facility: named numeric levels (extensible at run time), one root
// logger with a threshold and an output file, records "<ms since setup>:<LEVEL>:<message>".
// Every operation is thread-safe.
namespace tandrel {

// A refused registration (addLoggingLevel) or an unknown operation name.
class LoggingError : public tessary::Error {
public:
    using tessary::Error::Error;
};

// A level name that the facility does not know.
class InvalidLogLevel : public tessary::Error {
public:
    using tessary::Error::Error;
};

// The session log file could not be created or opened for writing.
class LogFileError : public tessary::Error {
public:
    using tessary::Error::Error;
};

namespace logging {

inline constexpr int CRITICAL = 50;
inline constexpr int FATAL = CRITICAL;
inline constexpr int ERROR = 40;
inline constexpr int WARNING = 30;
inline constexpr int WARN = WARNING;
inline constexpr int INFO = 20;
inline constexpr int DEBUG = 10;
inline constexpr int NOTSET = 0;

// Starts the clock from which record times count. Called once at program start; a later
// call restarts the clock.
void setup();

// The number of a level name known to the facility (exact spelling, e.g. "WARN"), if any.
std::optional<int> level_number(const std::string &name);
// The name records at this number carry ("Level N" for a number without a name).
std::string level_name(int number);

// Whether name is a name the facility itself defines (a level or one of its operations).
bool facility_defines(const std::string &name);
// Whether name is an operation of the Logger type.
bool logger_defines(const std::string &name);

class Logger {
public:
    void set_level(int level);
    int level() const;
    bool is_enabled_for(int level) const;

    // Sends records to file_name, emptied first; throws LogFileError when it cannot.
    void set_output(const std::string &file_name);
    void close_output();

    void log(int level, const std::string &message);
    void debug(const std::string &message) { log(DEBUG, message); }
    void info(const std::string &message) { log(INFO, message); }
    void warning(const std::string &message) { log(WARNING, message); }
    void error(const std::string &message) { log(ERROR, message); }
    void critical(const std::string &message) { log(CRITICAL, message); }

    // Calls an operation by name, built-in ("info") or added by addLoggingLevel ("trace").
    // Throws LoggingError for a name that is no level operation.
    void call(const std::string &method, const std::string &message);

private:
    friend Logger &root();
    Logger() = default;
    ~Logger();

    mutable std::mutex mutex_;
    int level_ = WARNING;
    std::FILE *output_ = nullptr; // records are dropped while there is none
};

Logger &root();

// Configures the root logger: threshold level, output file_name (emptied first).
void basic_config(int level, const std::string &file_name);

// Logging through the root logger.
void log(int level, const std::string &message);
inline void debug(const std::string &message) { log(DEBUG, message); }
inline void info(const std::string &message) { log(INFO, message); }
inline void warning(const std::string &message) { log(WARNING, message); }
inline void error(const std::string &message) { log(ERROR, message); }
inline void critical(const std::string &message) { log(CRITICAL, message); }
// The facility-level operation registered under method (see Logger::call).
void call(const std::string &method, const std::string &message);

} // namespace logging

// Adds the level levelNum named levelName to the facility, with an operation methodName
// (levelName in lower case when empty) on the facility and on the Logger type. Throws
// LoggingError, registering nothing, when levelName or methodName is already defined.
void addLoggingLevel(const std::string &levelName, int levelNum,
                     const std::string &methodName = "");

} // namespace tandrel
