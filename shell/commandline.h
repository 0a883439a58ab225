#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tandrel {

// The options the program accepts.
struct CommandLineArgs {
    std::optional<std::string> logfile; // absent: no session log file
    std::string loglevel = "info";
};

// What the command line asks for. parse_command_line does no I/O and never ends the
// process: the caller prints out_text / err_text and, for Exit, ends with status.
struct CommandLineResult {
    enum class Action { Run, Exit };
    Action action = Action::Run;
    int status = 0;
    std::string out_text; // for standard output
    std::string err_text; // for standard error
    CommandLineArgs args;
};

// Parses args (the argument list without the program path) with the usual rules of a
// GNU-style option parser: long options by any unambiguous prefix, "--opt=value",
// "-lvalue", grouped short flags, "--" ending the options. --version and --help end
// parsing as soon as they are met (status 0); a malformed line gives status 2 with the
// usage line and an error message. prog is the program name shown in the usage line.
CommandLineResult parse_command_line(const std::vector<std::string> &args,
                                     const std::string &prog = "tandrel");

// parse_command_line, with out_text and err_text written at once to standard output and
// standard error.
CommandLineResult answer_command_line(const std::vector<std::string> &args,
                                      const std::string &prog);

// The name usage lines show: the last component of the program path (full_argv's first
// element), or "tandrel" when there is none.
std::string program_name(const std::vector<std::string> &full_argv);

std::string usage_text(const std::string &prog);
std::string help_text(const std::string &prog);

} // namespace tandrel
