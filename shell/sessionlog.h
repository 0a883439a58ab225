#pragma once

#include "shell/commandline.h"

#include <string>
#include <vector>

namespace tandrel {

// The level number of a --loglevel value (any letter case); throws InvalidLogLevel
// ("Invalid log level: <value as typed>") when it names no level.
int checked_log_level(const std::string &loglevel);

// The text naming the runtime the program executes on, with its versions.
std::string runtime_description();

// Opens the session log for args and writes its first records: the level check comes
// first, so an unknown level fails before any file is opened; then the file (emptied;
// the null device when args has no non-empty log file name) and the records naming the
// start time, the command (full_argv[0]) and each further argument, then the runtime.
void start_session_log(const CommandLineArgs &args, const std::vector<std::string> &full_argv);

} // namespace tandrel
