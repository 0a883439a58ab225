/*
 * Turns the program's arguments into settings or into an order to exit, with the text and status
 * to exit with; it prints nothing itself. parse_command_line() goes over the arguments twice:
 * classify() first says what each one before "--" is, then the second round acts on the options in
 * order and gathers what fits nowhere, which is refused at the end. The options are described in
 * option_table(), which both the matching and the help text read; the line from usage_text() is
 * written out by hand and must be kept in step with it.
 */
#include "tandrel/commandline.h"

#include "tandrel/messages.h"

#include <algorithm>
#include <cctype>

namespace tandrel {

namespace {

enum class Dest { Help, Version, Logfile, Loglevel };

struct OptionDef {
    std::string short_name; // empty when the option has none
    std::string long_name;
    Dest dest;
    bool takes_value;
    const char *metavar;
    const char *help;
};

// Built at the first call and kept until the program ends, so the pointers that Match holds into
// it stay valid.
const std::vector<OptionDef> &option_table()
{
    static const std::vector<OptionDef> specs = {
        {"-h", "--help", Dest::Help, false, "", "show this help message and exit"},
        {"-v", "--version", Dest::Version, false, "", "print version number and exit"},
        {"-l", "--logfile", Dest::Logfile, true, "LOGFILE",
         "name of logfile to use (old content will be lost), if no name specified, a generic "
         "name will be used"},
        {"", "--loglevel", Dest::Loglevel, true, "LOGLEVEL", "log level used in logfile"},
    };
    return specs;
}

std::string display_name(const OptionDef &option)
{
    return option.short_name.empty() ? option.long_name : option.short_name + "/" + option.long_name;
}

// One option as recognised in an argument: which one, the spelling used, and a value
// attached to it ("--opt=value", "-lvalue"), if any.
struct Match {
    const OptionDef *option = nullptr;
    std::string spelling;
    std::optional<std::string> attached;
};

// Thrown by classify() and caught in parse_command_line(), which turns it into the usual error
// exit.
struct Failure {
    std::string message;
};

// name must not be empty, as that would match the empty short name of --loglevel; callers pass at
// least the dash.
const OptionDef *find_exact(const std::string &name)
{
    for (const auto &option : option_table()) {
        if (name == option.short_name || name == option.long_name)
            return &option;
    }
    return nullptr;
}

bool starts_with(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A digit is needed, but a point may end the number: "-5." passes, "-." and "-1e5" do not.
bool looks_like_negative_number(const std::string &arg)
{
    // -5, -1.5, -.5
    if (arg.size() < 2 || arg[0] != '-')
        return false;
    size_t i = 1;
    bool digits = false;
    while (i < arg.size() && std::isdigit(static_cast<unsigned char>(arg[i]))) {
        ++i;
        digits = true;
    }
    if (i < arg.size() && arg[i] == '.') {
        ++i;
        while (i < arg.size() && std::isdigit(static_cast<unsigned char>(arg[i]))) {
            ++i;
            digits = true;
        }
    }
    return digits && i == arg.size();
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
    std::vector<Match> candidates;
    if (starts_with(arg, "--")) {
        // A long option may be shortened as long as just one fits: "--logf=a.txt" is --logfile
        // with "a.txt" attached, while "--log" fits --loglevel too and is refused. Without "=" eq
        // is npos and the whole argument is the prefix.
        const std::string prefix = arg.substr(0, eq);
        const std::optional<std::string> attached =
            eq == std::string::npos ? std::nullopt : std::optional<std::string>(arg.substr(eq + 1));
        for (const auto &option : option_table()) {
            if (starts_with(option.long_name, prefix))
                candidates.push_back(Match{&option, option.long_name, attached});
        }
    } else {
        // Whatever follows the first two characters is attached: "-la.txt" gives "a.txt", "-vh"
        // gives "h".
        const std::string short_prefix = arg.substr(0, 2);
        for (const auto &option : option_table()) {
            if (option.short_name == short_prefix)
                candidates.push_back(Match{&option, option.short_name, arg.substr(2)});
        }
    }
    if (candidates.size() > 1) {
        std::string names;
        for (const auto &c : candidates)
            names += (names.empty() ? "" : ", ") + c.spelling;
        throw Failure{"ambiguous option: " + arg + " could match " + names};
    }
    if (candidates.size() == 1)
        return candidates.front();
    // Comes last, so such an argument counts as a value only when no option fits: "-5" can follow
    // -l as its value.
    if (looks_like_negative_number(arg) || arg.find(' ') != std::string::npos)
        return std::nullopt;
    return Match{nullptr, arg, std::nullopt};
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

} // namespace

std::string usage_text(const std::string &prog)
{
    return "usage: " + prog + " [-h] [-v] [-l LOGFILE] [--loglevel LOGLEVEL]\n";
}

std::string help_text(const std::string &prog)
{
    std::string text = usage_text(prog) + "\noptions:\n";
    for (const auto &option : option_table()) {
        std::string names;
        const std::string meta = option.takes_value ? std::string(" ") + option.metavar : "";
        if (!option.short_name.empty())
            names = option.short_name + meta + ", ";
        names += option.long_name + meta;
        text += "  " + names + "\n                        " + option.help + "\n";
    }
    return text;
}

CommandLineResult parse_command_line(const std::vector<std::string> &args, const std::string &prog)
{
    // Errors leave with status 2 and the usage line first; help and version leave with 0.
    const auto error = [&prog](const std::string &message) {
        return exit_with(2, "", usage_text(prog) + prog + ": error: " + message + "\n");
    };

    // Every argument is classified before any option acts, so an ambiguous prefix is
    // refused even after --version.
    std::vector<std::optional<Match>> kinds(args.size());
    size_t options_end = args.size();
    try {
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--") {
                options_end = i;
                break;
            }
            kinds[i] = classify(args[i]);
        }
    } catch (const Failure &failure) {
        return error(failure.message);
    }

    CommandLineResult result;
    std::vector<std::string> stray;
    // A repeated option overwrites the earlier value. Whatever is not Logfile lands in loglevel,
    // so a further option with a value needs a branch of its own.
    const auto store = [&result](const OptionDef &option, const std::string &value) {
        if (option.dest == Dest::Logfile)
            result.args.logfile = value;
        else
            result.args.loglevel = value;
    };

    size_t i = 0;
    for (; i < options_end; ++i) {
        // Kept for the end rather than refused at once, so "foo --help" still shows the help.
        if (!kinds[i] || !kinds[i]->option) {
            stray.push_back(args[i]);
            continue;
        }
        Match match = *kinds[i];
        // A flag with text attached ("-vh", "-vlfile") is a group of short options.
        while (true) {
            const OptionDef &option = *match.option;
            const std::string name = display_name(option);
            if (!option.takes_value) {
                // "-vh" arrives as -v with "h" attached: -h exists, so -v acts and the version is
                // given. "-vx" is refused, there being no -x, and so is "--version=h", since only
                // a two-character spelling can open a group.
                if (match.attached && !match.attached->empty()) {
                    const bool is_short = match.spelling.size() == 2;
                    const OptionDef *next =
                        is_short ? find_exact(std::string("-") + (*match.attached)[0]) : nullptr;
                    if (!next)
                        return error("argument " + name + ": ignored explicit argument '" +
                                     *match.attached + "'");
                    if (option.dest == Dest::Help)
                        return exit_with(0, help_text(prog), "");
                    if (option.dest == Dest::Version)
                        return exit_with(0, std::string(messages::application_version) + "\n", "");
                    std::optional<std::string> rest;
                    if (match.attached->size() > 1)
                        rest = match.attached->substr(1);
                    match = Match{next, next->short_name, rest};
                    continue;
                }
                // Text that is attached but empty, as in "--version=", is refused as well.
                if (match.attached)
                    return error("argument " + name + ": ignored explicit argument ''");
                if (option.dest == Dest::Help)
                    return exit_with(0, help_text(prog), "");
                return exit_with(0, std::string(messages::application_version) + "\n", "");
            }
            // Attached text wins over the next argument and may be empty. Otherwise the next one
            // is taken if classify() called it a plain value: "-l out.txt" works, "-l --help" is
            // an error. The search does not go past "--".
            if (match.attached) {
                store(option, *match.attached);
            } else if (i + 1 < options_end && !kinds[i + 1]) {
                store(option, args[++i]);
            } else {
                return error("argument " + name + ": expected one argument");
            }
            break;
        }
    }
    // No plain arguments are accepted, so what stands from "--" on joins the stray ones.
    for (; i < args.size(); ++i)
        stray.push_back(args[i]);
    if (!stray.empty()) {
        std::string joined;
        for (const auto &s : stray)
            joined += (joined.empty() ? "" : " ") + s;
        return error("unrecognized arguments: " + joined);
    }
    return result;
}

} // namespace tandrel
