#include "shell/commandline.h"

#include "session/messages.h"

#include <array>
#include <cctype>
#include <iostream>
#include <string_view>

namespace tandrel {

namespace {

enum class Dest { Help, Version, Logfile, Loglevel };

struct OptionDef {
    std::string_view short_name; // empty when the option has none
    std::string_view long_name;
    Dest dest;
    bool takes_value;
    std::string_view metavar;
    std::string_view help;
};

// In the order of the help text and the usage line.
constexpr std::array<OptionDef, 4> OPTIONS = {{
    {"-h", "--help", Dest::Help, false, "", "show this help message and exit"},
    {"-v", "--version", Dest::Version, false, "", "print version number and exit"},
    {"-l", "--logfile", Dest::Logfile, true, "LOGFILE",
     "name of logfile to use (old content will be lost), if no name specified, a generic "
     "name will be used"},
    {"", "--loglevel", Dest::Loglevel, true, "LOGLEVEL", "log level used in logfile"},
}};

constexpr bool ends_parsing(Dest dest) { return dest == Dest::Help || dest == Dest::Version; }

// take_flag relies on this: an option without a value never lets parsing go on.
constexpr bool every_flag_ends_parsing()
{
    for (const OptionDef &option : OPTIONS) {
        if (!option.takes_value && !ends_parsing(option.dest))
            return false;
    }
    return true;
}
static_assert(every_flag_ends_parsing(), "a flag that stores something needs its own handling");

std::string display_name(const OptionDef &option)
{
    if (option.short_name.empty())
        return std::string(option.long_name);
    return std::string(option.short_name) + "/" + std::string(option.long_name);
}

// " LOGFILE" after an option that takes a value, nothing after a flag.
std::string metavar_suffix(const OptionDef &option)
{
    return option.takes_value ? " " + std::string(option.metavar) : std::string();
}

std::string joined(const std::vector<std::string> &parts, const std::string &separator)
{
    std::string text;
    for (const auto &part : parts)
        text += (text.empty() ? "" : separator) + part;
    return text;
}

// One option as recognised in an argument: which one, the spelling used, and a value
// attached to it ("--opt=value", "-lvalue"), if any.
struct Match {
    const OptionDef *option = nullptr;
    std::string spelling;
    std::optional<std::string> attached;
};

// A command line refused while its arguments are classified.
struct Failure {
    std::string message;
};

const OptionDef *find_exact(const std::string &name)
{
    for (const auto &option : OPTIONS) {
        if (name == option.short_name || name == option.long_name)
            return &option;
    }
    return nullptr;
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool looks_like_negative_number(const std::string &arg)
{
    // -5, -1.5, -.5
    if (arg.size() < 2 || arg[0] != '-')
        return false;
    size_t i = 1;
    bool digits = false;
    const auto skip_digits = [&] {
        for (; i < arg.size() && std::isdigit(static_cast<unsigned char>(arg[i])); ++i)
            digits = true;
    };
    skip_digits();
    if (i < arg.size() && arg[i] == '.') {
        ++i;
        skip_digits();
    }
    return digits && i == arg.size();
}

// The options an argument that is no exact option name may stand for: the long options
// that "--prefix[=value]" begins, or the short option that "-xvalue" begins with.
std::vector<Match> candidates_for(const std::string &arg)
{
    std::vector<Match> candidates;
    if (starts_with(arg, "--")) {
        const auto eq = arg.find('=');
        const std::string prefix = arg.substr(0, eq);
        std::optional<std::string> attached;
        if (eq != std::string::npos)
            attached = arg.substr(eq + 1);
        for (const auto &option : OPTIONS) {
            if (starts_with(option.long_name, prefix))
                candidates.push_back(Match{&option, std::string(option.long_name), attached});
        }
        return candidates;
    }
    for (const auto &option : OPTIONS) {
        if (option.short_name == arg.substr(0, 2))
            candidates.push_back(Match{&option, std::string(option.short_name), arg.substr(2)});
    }
    return candidates;
}

// Classifies one argument. Returns nullopt for a plain value (not option-like), a Match
// with option == nullptr for an unknown option, or the option found. An ambiguous prefix
// is a Failure.
std::optional<Match> classify(const std::string &arg)
{
    if (arg.empty() || arg[0] != '-')
        return std::nullopt;
    if (const OptionDef *option = find_exact(arg))
        return Match{option, arg, std::nullopt};
    if (arg.size() == 1)
        return std::nullopt; // "-" alone is a value
    const auto eq = arg.find('=');
    if (eq != std::string::npos) {
        if (const OptionDef *option = find_exact(arg.substr(0, eq)))
            return Match{option, arg.substr(0, eq), arg.substr(eq + 1)};
    }
    const std::vector<Match> candidates = candidates_for(arg);
    if (candidates.size() > 1) {
        std::vector<std::string> names;
        for (const auto &candidate : candidates)
            names.push_back(candidate.spelling);
        throw Failure{"ambiguous option: " + arg + " could match " + joined(names, ", ")};
    }
    if (candidates.size() == 1)
        return candidates.front();
    if (looks_like_negative_number(arg) || arg.find(' ') != std::string::npos)
        return std::nullopt;
    return Match{nullptr, arg, std::nullopt};
}

// The arguments before the first "--", each classified; kinds[i] is nullopt for a plain
// value and for every argument from the "--" on.
struct Classified {
    std::vector<std::optional<Match>> kinds;
    size_t options_end = 0;
};

// Every argument is classified before any option acts, so an ambiguous prefix is refused
// even after --version. Throws Failure.
Classified classify_all(const std::vector<std::string> &args)
{
    Classified classified{std::vector<std::optional<Match>>(args.size()), args.size()};
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") {
            classified.options_end = i;
            break;
        }
        classified.kinds[i] = classify(args[i]);
    }
    return classified;
}

CommandLineResult exit_with(int status, std::string out, std::string err)
{
    CommandLineResult result;
    result.action = CommandLineResult::Action::Exit;
    result.status = status;
    result.out_text = std::move(out);
    result.err_text = std::move(err);
    return result;
}

CommandLineResult refusal(const std::string &prog, const std::string &message)
{
    return exit_with(2, "", usage_text(prog) + prog + ": error: " + message + "\n");
}

// A flag acts at once and ends parsing: help or version. Text attached to it is refused
// unless it starts with another short option ("-vh", "-vlfile"), which then never acts.
CommandLineResult take_flag(const Match &match, const std::string &prog)
{
    const OptionDef &option = *match.option;
    if (match.attached) {
        const std::string &attached = *match.attached;
        const bool is_short = match.spelling.size() == 2;
        const bool grouped =
            is_short && !attached.empty() && find_exact(std::string("-") + attached[0]);
        if (!grouped)
            return refusal(prog,
                           "argument " + display_name(option) + ": ignored explicit argument '"
                               + attached + "'");
    }
    if (option.dest == Dest::Help)
        return exit_with(0, help_text(prog), "");
    return exit_with(0, std::string(messages::application_version) + "\n", "");
}

// The value of the option at args[i]: the text attached to it, or else the next argument
// when that is a plain value before any "--" (i then moves onto it).
std::optional<std::string> take_value(const Match &match, const Classified &classified,
                                      const std::vector<std::string> &args, size_t &i)
{
    if (match.attached)
        return match.attached;
    if (i + 1 < classified.options_end && !classified.kinds[i + 1])
        return args[++i];
    return std::nullopt;
}

void store(CommandLineArgs &parsed, const OptionDef &option, const std::string &value)
{
    if (option.dest == Dest::Logfile)
        parsed.logfile = value;
    else
        parsed.loglevel = value;
}

} // namespace

std::string usage_text(const std::string &prog)
{
    std::string text = "usage: " + prog;
    for (const auto &option : OPTIONS) {
        const std::string_view name =
            option.short_name.empty() ? option.long_name : option.short_name;
        text += " [" + std::string(name) + metavar_suffix(option) + "]";
    }
    return text + "\n";
}

std::string help_text(const std::string &prog)
{
    std::string text = usage_text(prog) + "\noptions:\n";
    for (const auto &option : OPTIONS) {
        std::string names;
        if (!option.short_name.empty())
            names = std::string(option.short_name) + metavar_suffix(option) + ", ";
        names += std::string(option.long_name) + metavar_suffix(option);
        text += "  " + names + "\n                        " + std::string(option.help) + "\n";
    }
    return text;
}

CommandLineResult parse_command_line(const std::vector<std::string> &args, const std::string &prog)
{
    Classified classified;
    try {
        classified = classify_all(args);
    } catch (const Failure &failure) {
        return refusal(prog, failure.message);
    }

    CommandLineResult result;
    std::vector<std::string> stray;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::optional<Match> &kind = classified.kinds[i];
        if (!kind || !kind->option) {
            stray.push_back(args[i]);
            continue;
        }
        if (!kind->option->takes_value)
            return take_flag(*kind, prog);
        const std::optional<std::string> value = take_value(*kind, classified, args, i);
        if (!value)
            return refusal(prog,
                           "argument " + display_name(*kind->option) + ": expected one argument");
        store(result.args, *kind->option, *value);
    }
    if (!stray.empty())
        return refusal(prog, "unrecognized arguments: " + joined(stray, " "));
    return result;
}

CommandLineResult answer_command_line(const std::vector<std::string> &args, const std::string &prog)
{
    CommandLineResult result = parse_command_line(args, prog);
    std::cout << result.out_text << std::flush;
    std::cerr << result.err_text << std::flush;
    return result;
}

std::string program_name(const std::vector<std::string> &full_argv)
{
    if (full_argv.empty())
        return messages::application_name_short;
    const std::string &path = full_argv.front();
    return path.substr(path.rfind('/') + 1);
}

} // namespace tandrel
