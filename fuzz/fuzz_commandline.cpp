// The command-line parser. The input is the argument list, arguments separated by NUL
// bytes (which no real argument can hold); an empty input is the empty list. The parser
// must always answer with status 0 or 2 and put its text on the right stream.

#include "fuzz_check.h"
#include "shell/commandline.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

const std::string PROG = "tandrel";
const std::string VERSION_TEXT = "0.2.0\n";

using fuzz::arguments;
using fuzz::starts_with;

bool ends_with(const std::string &text, const std::string &suffix)
{
    return text.size() >= suffix.size()
        && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The arguments that may be options: those before a "--".
std::vector<std::string> option_part(const std::vector<std::string> &args)
{
    std::vector<std::string> part;
    for (const auto &arg : args) {
        if (arg == "--")
            break;
        part.push_back(arg);
    }
    return part;
}

// An argument that could ask for the flag with this short letter and long name: the long
// name or a prefix of it of at least "--" plus one letter, or a group of short options.
bool may_ask_for(const std::string &arg, char letter, const std::string &long_name)
{
    if (starts_with(arg, "--"))
        return arg.size() > 2 && starts_with(long_name, arg.substr(0, arg.find('=')));
    return arg.size() > 1 && arg[0] == '-' && arg.find(letter) != std::string::npos;
}

// A value stored by the parser is a whole argument or the end of one.
bool comes_from(const std::string &value, const std::vector<std::string> &args)
{
    for (const auto &arg : args) {
        if (ends_with(arg, value))
            return true;
    }
    return false;
}

void check(const std::vector<std::string> &args)
{
    const tandrel::CommandLineResult result = tandrel::parse_command_line(args, PROG);
    const std::vector<std::string> options = option_part(args);
    using Action = tandrel::CommandLineResult::Action;

    // "--l", "--lo" and "--log" could mean --logfile or --loglevel.
    bool ambiguous = false;
    for (const auto &arg : options) {
        const std::string name = arg.substr(0, arg.find('='));
        ambiguous = ambiguous || name == "--l" || name == "--lo" || name == "--log";
    }
    if (ambiguous)
        FUZZ_CHECK(result.action == Action::Exit && result.status == 2);

    if (result.action == Action::Run) {
        FUZZ_CHECK(result.status == 0);
        FUZZ_CHECK(result.out_text.empty() && result.err_text.empty());
        for (const auto &arg : options) {
            FUZZ_CHECK(arg != "-h" && arg != "--help" && arg != "-v" && arg != "--version");
        }
        FUZZ_CHECK(result.args.loglevel == "info" || comes_from(result.args.loglevel, args));
        FUZZ_CHECK(!result.args.logfile || comes_from(*result.args.logfile, args));
        return;
    }

    FUZZ_CHECK(result.status == 0 || result.status == 2);
    if (result.status == 0) {
        FUZZ_CHECK(result.err_text.empty());
        const bool version = result.out_text == VERSION_TEXT;
        FUZZ_CHECK(version || result.out_text == tandrel::help_text(PROG));
        bool asked = false;
        for (const auto &arg : options) {
            asked = asked
                || (version ? may_ask_for(arg, 'v', "--version") : may_ask_for(arg, 'h', "--help"));
        }
        FUZZ_CHECK(asked);
    } else {
        FUZZ_CHECK(result.out_text.empty());
        FUZZ_CHECK(starts_with(result.err_text, tandrel::usage_text(PROG) + PROG + ": error: "));
        FUZZ_CHECK(ends_with(result.err_text, "\n"));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    check(arguments(reinterpret_cast<const char *>(data), size));
    return 0;
}
