#pragma once

#include "cli/cliargs.h"

#include "session/answersfile.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace tandrel::cli {

// The command line with its --profile FILE taken in: the profile's connection when no mode is
// given (its mode and endpoint, a serial port's settings, a UDP server's fixed peer), its line
// ending unless --eol is given, and its answers unless --answers is. The profile's view and
// reconnect lines are the window's: here the options say. read reads the file (as an answers
// file is read); one that cannot be read or is malformed, or that gives no connection where
// one is needed, is a usage error.
using ProfileReading = std::function<AnswersFileReading(const QString &path)>;
CliParseResult parse_cli_args_with_profile(const std::vector<std::string> &args,
                                           const std::string &prog = "tandrel-cli",
                                           const ProfileReading &read = read_answers_file);

} // namespace tandrel::cli
