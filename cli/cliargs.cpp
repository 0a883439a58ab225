/*
 * Turns a command line into checked CliOptions, or into the text and exit status the program ends
 * with, and writes such options back as arguments. One table of options feeds the set-up of Qt's
 * parser, the lookups, the help text and the way back. The order in parse_cli_args matters: the
 * patterns of --values are taken out first, the parser splits the rest, gather stores the options
 * in the order given, and checked judges the whole last, since a mode, --escapes or --raw may
 * stand after the options it bears on. Whatever is wrong on the way is thrown as a Refusal and
 * becomes a usage error in that one function.
 */
#include "cli/cliargs.h"

#include "session/escapes.h"
#include "session/hexparse.h"
#include "session/messages.h"
#include "session/valueextractor.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace tandrel::cli {

namespace {

// Names an option apart from its spelling; the tables tie it to its words. A new option that takes
// a value needs a row in OPTIONS and a case in store, whose default branch would otherwise drop
// the value without a word.
enum class Dest {
    Send,
    SendHex,
    Expect,
    Dtr,
    Rts,
    Break,
    Pause,
    Timeout,
    Eol,
    Escapes,
    Repeat,
    Interval,
    Answers,
    Capture,
    Local,
    Peer,
    KeepOpen,
    Baud,
    Framing,
    Flow,
    Linger,
    Reconnect,
    Profile,
    Raw,
    Progress,
    Hex,
    Timestamps,
    ShowSent,
    Json,
    Values,
    Quiet,
    Verbose,
    Help,
    Version,
};

// A row is a valued option (metavar filled), a plain flag (flag filled) or neither. Apart from
// --values, which gather treats by itself, a row with neither ends the reading of the line, as -h
// and -v do; a new flag therefore has to name its member.
struct OptionDef {
    char short_name;            // '\0' when the option has none
    std::string_view long_name; // without its dashes
    Dest dest;
    std::string_view metavar; // empty for a flag
    std::string_view help;
    bool CliOptions::*flag = nullptr; // what a flag sets (-h and -v set nothing)
    bool takes_value() const { return !metavar.empty(); }
};

// In the order of the help text.
constexpr std::array<OptionDef, 34> OPTIONS = {{
    {'s', "send", Dest::Send, "TEXT", "script step: send TEXT and the line ending"},
    {'\0', "send-hex", Dest::SendHex, "HEX",
     "script step: send these bytes as they are (\"48 49 0d\"; no line ending)"},
    {'x', "expect", Dest::Expect, "REGEX",
     "script step: wait until what came since the last send matches REGEX"},
    {'\0', "dtr", Dest::Dtr, "on|off", "script step, serial: set DTR, after the sends before it"},
    {'\0', "rts", Dest::Rts, "on|off", "script step, serial: set RTS, after the sends before it"},
    {'\0', "break", Dest::Break, "MS", "script step, serial: send a break of MS milliseconds"},
    {'\0', "pause", Dest::Pause, "MS", "script step: wait MS milliseconds"},
    {'t', "timeout", Dest::Timeout, "SECONDS",
     "limit of an expect, a connect, a listener's first client (default 5)"},
    {'\0', "eol", Dest::Eol, "cr|lf|crlf|none", "line ending added to sent text (default lf)"},
    {'e', "escapes", Dest::Escapes, "",
     "read \\r \\n \\t \\0 \\\\ \\xNN in sent text and lines as those bytes", &CliOptions::escapes},
    {'\0', "repeat", Dest::Repeat, "N", "run the script N times"},
    {'\0', "interval", Dest::Interval, "MS", "pause between runs of the script (default 0)"},
    {'\0', "answers", Dest::Answers, "FILE",
     "answer the device by the rules in FILE (no script: until it goes)"},
    {'\0', "capture", Dest::Capture, "FILE", "append the whole conversation to FILE"},
    {'\0', "local", Dest::Local, "[HOST:]PORT", "udp: send from this local endpoint"},
    {'\0', "peer", Dest::Peer, "HOST:PORT",
     "udp-listen: send to this fixed peer, not to the first sender"},
    {'k', "keep-open", Dest::KeepOpen, "",
     "listening modes: serve clients one after the other until interrupted",
     &CliOptions::keep_open},
    {'\0', "baud", Dest::Baud, "N", "serial: bits per second (default 115200)"},
    {'\0', "framing", Dest::Framing, "FORMAT",
     "serial: 5-8 data bits, parity N/E/O/S/M, 1 or 2 stop bits (default 8N1)"},
    {'\0', "flow", Dest::Flow, "none|rtscts|xonxoff", "serial: flow control (default none)"},
    {'\0', "linger", Dest::Linger, "SECONDS",
     "without a script: after the end of input, wait for this much quiet (default 1)"},
    {'\0', "reconnect", Dest::Reconnect, "",
     "tcp and serial, without a script: connect again when the device ends the connection",
     &CliOptions::reconnect},
    {'\0', "profile", Dest::Profile, "FILE",
     "a device profile: its connection when no mode is given, its line ending and answers"},
    {'\0', "raw", Dest::Raw, "",
     "send standard input and print the device's bytes exactly as they are", &CliOptions::raw},
    {'\0', "progress", Dest::Progress, "",
     "without a script: show on standard error (a terminal) how much of standard input has "
     "gone",
     &CliOptions::progress},
    {'\0', "hex", Dest::Hex, "", "show data as a hex dump", &CliOptions::hex},
    {'\0', "timestamps", Dest::Timestamps, "", "show each entry after its time",
     &CliOptions::timestamps},
    {'\0', "show-sent", Dest::ShowSent, "", "show what was sent too, marked > and <",
     &CliOptions::show_sent},
    {'\0', "json", Dest::Json, "",
     "one JSON object a line: time, direction, text, hex, bytes, peer", &CliOptions::json},
    // Takes its pattern attached (--values=REGEX) or none: see take_values_patterns.
    {'\0', "values", Dest::Values, "",
     "a CSV row per received line: its time, its numbers (=REGEX: its groups)"},
    {'q', "quiet", Dest::Quiet, "", "print nothing but failures", &CliOptions::quiet},
    {'\0', "verbose", Dest::Verbose, "", "print the engine's diagnostic lines on standard error",
     &CliOptions::verbose},
    {'h', "help", Dest::Help, "", "show this help and exit"},
    {'v', "version", Dest::Version, "", "print the version number and exit"},
}};

// A word of the command line and what it stands for.
template <typename T>
struct Named {
    const char *word;
    T value;
};

// Both the reading of the mode and the way back go through this table, and its order is the order
// in which an error lists the modes.
constexpr std::array<Named<Mode>, 5> MODES = {{{"tcp", Mode::TcpClient},
                                               {"tcp-listen", Mode::TcpServer},
                                               {"udp", Mode::UdpClient},
                                               {"udp-listen", Mode::UdpServer},
                                               {"serial", Mode::Serial}}};
// Read in both directions, word to Eol in store and Eol to word in eol_word, so a value without a
// row could be neither given nor written back.
constexpr std::array<Named<Eol>, 4> EOLS = {
    {{"cr", Eol::Cr}, {"lf", Eol::Lf}, {"crlf", Eol::CrLf}, {"none", Eol::None}}};
constexpr std::array<Named<bool>, 2> SWITCHES = {{{"on", true}, {"off", false}}};
constexpr std::array<Named<FlowControl>, 3> FLOWS = {{{"none", FlowControl::None},
                                                      {"rtscts", FlowControl::RtsCts},
                                                      {"xonxoff", FlowControl::XonXoff}}};
// In the order of Parity.
constexpr std::string_view PARITY_LETTERS = "NEOSM";

// A plain function so that MODE_LIMITS can hold its address, as it holds that of is_server.
bool is_serial(Mode mode) { return mode == Mode::Serial; }

// An option that not every mode takes: the modes that do, as an error names them.
struct ModeLimit {
    Dest dest;
    // Goes into the error before the word "only": "-k/--keep-open is for tcp-listen and udp-listen
    // only".
    std::string_view modes;
    bool (*fits)(Mode);
};

// An option without a row here is accepted in every mode.
constexpr std::array<ModeLimit, 10> MODE_LIMITS = {{
    {Dest::Local, "udp", [](Mode mode) { return mode == Mode::UdpClient; }},
    {Dest::Peer, "udp-listen", [](Mode mode) { return mode == Mode::UdpServer; }},
    {Dest::KeepOpen, "tcp-listen and udp-listen", is_server},
    {Dest::Baud, "serial", is_serial},
    {Dest::Framing, "serial", is_serial},
    {Dest::Flow, "serial", is_serial},
    {Dest::Dtr, "serial", is_serial},
    {Dest::Rts, "serial", is_serial},
    {Dest::Break, "serial", is_serial},
    {Dest::Reconnect, "tcp and serial",
     [](Mode mode) { return mode == Mode::TcpClient || mode == Mode::Serial; }},
}};

// What --raw leaves out: lines, line endings, escapes, a script, a layout of the output.
constexpr std::array<Dest, 16> NOT_WITH_RAW = {
    Dest::Send,       Dest::SendHex,  Dest::Expect,   Dest::Dtr,   Dest::Rts,     Dest::Break,
    Dest::Pause,      Dest::Repeat,   Dest::Interval, Dest::Eol,   Dest::Escapes, Dest::Hex,
    Dest::Timestamps, Dest::ShowSent, Dest::Json,     Dest::Values};

// What --values, whose rows are the whole output, does not go with: the other forms of it.
constexpr std::array<Dest, 5> NOT_WITH_VALUES = {Dest::Hex, Dest::Timestamps, Dest::ShowSent,
                                                 Dest::Json, Dest::Quiet};

// The script steps that are options of their own, and the step each makes.
struct StepOption {
    Dest dest;
    ScriptStep::Kind kind;
};
// Used by to_arguments to get from a step back to its option. The steps are made by the switch in
// store, so a new kind has to be added in both places; one missing here would vanish from the
// written arguments.
constexpr std::array<StepOption, 7> STEP_OPTIONS = {{{Dest::Send, ScriptStep::Kind::Send},
                                                     {Dest::SendHex, ScriptStep::Kind::SendHex},
                                                     {Dest::Expect, ScriptStep::Kind::Expect},
                                                     {Dest::Dtr, ScriptStep::Kind::Dtr},
                                                     {Dest::Rts, ScriptStep::Kind::Rts},
                                                     {Dest::Break, ScriptStep::Kind::Break},
                                                     {Dest::Pause, ScriptStep::Kind::Pause}}};

// A command line refused; the message is the one error shown.
struct Refusal {
    // Holds neither the program's name nor the word "error": cli_usage_error puts them in front.
    std::string message;
};

// Searches by dest, so the table can keep the order of the help text. The reference points into
// OPTIONS itself and stays valid for the whole run.
const OptionDef &option_of(Dest dest)
{
    for (const OptionDef &option : OPTIONS) {
        if (option.dest == dest)
            return option;
    }
    // Reached only by a Dest that has no row in OPTIONS.
    throw Refusal{"internal: unknown option"};
}

std::string long_form(const OptionDef &option) { return "--" + std::string(option.long_name); }

// The form used in errors: "-t/--timeout" for an option with both names, "--baud" for one without
// a letter.
std::string display_name(const OptionDef &option)
{
    if (option.short_name == '\0')
        return long_form(option);
    return std::string("-") + option.short_name + "/" + long_form(option);
}

// Being marked noreturn, it lets word_value end in this call without returning a value, and lets
// the other callers use a result after the test that would have refused it.
[[noreturn]] void refuse_value(const OptionDef &option, const std::string &why)
{
    throw Refusal{"argument " + display_name(option) + ": " + why};
}

std::string quoted(const std::string &text) { return "'" + text + "'"; }

// Joins the words for an error: two give "on or off", four give "cr, lf, crlf or none".
template <typename T, size_t N>
std::string choices(const std::array<Named<T>, N> &table)
{
    std::string text;
    for (size_t i = 0; i < N; ++i)
        text += (i == 0 ? "" : i + 1 == N ? " or " : ", ") + std::string(table[i].word);
    return text;
}

// Gives nothing for an unknown word and leaves the error to the caller, since a bad mode is
// refused in other words than a bad option value.
template <typename T, size_t N>
std::optional<T> named_value(const std::array<Named<T>, N> &table, const std::string &word)
{
    for (const Named<T> &entry : table) {
        if (word == entry.word)
            return entry.value;
    }
    return std::nullopt;
}

// The inverse of named_value, with empty text for a value that has no row. The pointer is to a
// string literal and needs no freeing.
template <typename T, size_t N>
const char *word_of(const std::array<Named<T>, N> &table, T value)
{
    for (const Named<T> &entry : table) {
        if (entry.value == value)
            return entry.word;
    }
    return "";
}

// One of a table's words, exactly (no other letter case).
template <typename T, size_t N>
T word_value(const OptionDef &option, const std::string &text, const std::array<Named<T>, N> &table,
             const std::string &what)
{
    if (const std::optional<T> value = named_value(table, text))
        return *value;
    refuse_value(option, quoted(text) + " is not " + what + ": " + choices(table));
}

// Callers run this before std::stoll or std::stoi, which throw on text without digits or on
// overflow: the limits used, 12 digits for a qint64 and 5 for an int, cannot overflow. Empty text,
// signs and spaces fail.
bool all_digits(const std::string &text, size_t max_length)
{
    if (text.empty() || text.size() > max_length)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// "5", "0.25", "1.5": milliseconds, rounded at the fourth decimal. Nothing for other text.
std::optional<qint64> parse_seconds_ms(const std::string &text)
{
    const size_t dot = text.find('.');
    // Without a dot this is the whole text. "5." and ".5" leave one part empty and are refused
    // below, as is "1.2.3", whose fraction "2.3" holds a dot.
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? std::string("0") : text.substr(dot + 1);
    if (!all_digits(whole, 9) || !all_digits(fraction, 9))
        return std::nullopt;
    // The zeros guarantee three digits of milliseconds and the rounding digit after them, however
    // short the fraction: "1.5" gives "50000", so 1000 + 500 = 1500 ms.
    std::string padded = fraction + "0000";
    qint64 ms = std::stoll(whole) * 1000 + std::stoll(padded.substr(0, 3));
    // Only the fourth decimal decides: 0.0005 becomes 1 ms and 0.00049 becomes 0. The sum carries
    // by itself, so 0.9996 becomes 999 + 1 = 1000 ms.
    if (padded[3] >= '5')
        ++ms;
    return ms;
}

qint64 seconds_value(const OptionDef &option, const std::string &text, bool zero_allowed)
{
    const std::optional<qint64> ms = parse_seconds_ms(text);
    if (!ms)
        refuse_value(option, quoted(text) + " is not a number of seconds");
    // Zero is tested after the rounding, so 0.0004 is refused too where zero is not allowed.
    if (*ms > MAX_SECONDS * 1000 || (*ms == 0 && !zero_allowed))
        refuse_value(option,
                     quoted(text) + " is out of range (" + (zero_allowed ? "0" : "more than 0")
                         + " to " + std::to_string(MAX_SECONDS) + " seconds)");
    return *ms;
}

// Both bounds are included. A negative number is refused as no whole number, not as out of range,
// because the minus sign is not a digit.
qint64 whole_value(const OptionDef &option, const std::string &text, qint64 low, qint64 high)
{
    if (!all_digits(text, 12))
        refuse_value(option, quoted(text) + " is not a whole number");
    const qint64 value = std::stoll(text);
    if (value < low || value > high)
        refuse_value(option,
                     quoted(text) + " is out of range (" + std::to_string(low) + " to "
                         + std::to_string(high) + ")");
    return value;
}

// "8N1", "7e2": data bits, parity, stop bits; letters in either case.
void framing_value(const OptionDef &option, const std::string &text, SerialOptions &serial)
{
    // A text of any other length counts as having no parity, which also keeps text[1] from being
    // read in a shorter one. The cast is needed because std::toupper is undefined for a negative
    // char.
    const size_t parity = text.size() == 3
        ? PARITY_LETTERS.find(char(std::toupper(static_cast<unsigned char>(text[1]))))
        : std::string_view::npos;
    // The parity is tested first: it stops the test before text[0] and text[2] are read when the
    // text does not have three characters.
    if (parity == std::string_view::npos || text[0] < '5' || text[0] > '8'
        || (text[2] != '1' && text[2] != '2'))
        refuse_value(option,
                     quoted(text)
                         + " is not a framing: 5-8 data bits, parity N, E, O, S or M, 1 or 2 "
                           "stop bits, as in 8N1");
    serial.data_bits = text[0] - '0';
    // The position of the letter is the value of the enumeration: "7e2" finds E at 1 and gives
    // Parity(1). A change to the order of Parity or of PARITY_LETTERS must be made in both.
    serial.parity = Parity(parity);
    serial.stop_bits = text[2] - '0';
}

// Ranges are compared directly, so the locale has no say and a byte of a non-ASCII name fails. It
// judges characters, not the form of a whole host.
bool host_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
        || c == '-' || c == '_';
}

// HOST:PORT, or [HOST:]PORT when a host may be left out (it is then every local address).
// Hosts are IPv4 addresses or names.
HostPort endpoint_value(const std::string &what, const std::string &text, bool host_optional)
{
    // Builds the error with the text as it was given, for example "malformed --peer endpoint
    // '7000': expected HOST:PORT".
    const auto malformed = [&](const std::string &why) -> Refusal {
        return Refusal{"malformed " + what + " " + quoted(text) + ": " + why};
    };
    // Two colons are refused before anything is split: an IPv6 address such as ::1 would otherwise
    // be cut at its first colon and give a misleading error.
    const size_t colon = text.find(':');
    if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos)
        throw malformed("expected " + std::string(host_optional ? "[HOST:]PORT" : "HOST:PORT")
                        + " (IPv4 only)");
    HostPort endpoint;
    std::string port = text;
    if (colon == std::string::npos) {
        if (!host_optional)
            throw malformed("expected HOST:PORT");
        endpoint.host = "0.0.0.0";
    } else {
        endpoint.host = text.substr(0, colon);
        port = text.substr(colon + 1);
        // ":7000" is refused even where the host is optional: to leave the host out is to leave
        // out the colon too.
        if (endpoint.host.empty())
            throw malformed("the host is empty");
        // The longest host name that DNS allows in written form.
        if (endpoint.host.size() > 253)
            throw malformed("the host is longer than 253 characters");
        for (const char c : endpoint.host) {
            if (!host_character(c))
                throw malformed("the host is not an IPv4 address or a host name");
        }
    }
    // The digits are checked first, so std::stoi sees one to five of them and cannot throw. 65536
    // fails on the range, "000080" on its length.
    if (!all_digits(port, 5) || std::stoi(port) < 1 || std::stoi(port) > 65535)
        throw malformed("the port must be a number from 1 to 65535");
    endpoint.port = std::stoi(port);
    return endpoint;
}

// Arguments are bytes, UTF-8 or not. Latin-1 maps each byte to one character and back, so the
// parser sees the ASCII names, dashes and equals signs as they are and every value comes back
// byte for byte.
QString latin1_text(std::string_view bytes)
{
    // The length goes along because a string_view need not end in a NUL.
    return QString::fromLatin1(bytes.data(), int(bytes.size()));
}

// Undoes latin1_text. It is exact for characters up to 0xFF, which is all that latin1_text makes;
// toLatin1 has no byte for a higher one.
std::string bytes_of(const QString &text)
{
    const QByteArray bytes = text.toLatin1();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

QString qt_name(const OptionDef &option) { return latin1_text(option.long_name); }

// The parser lists an option under the name it was written with, "s" for -s and "send" for --send,
// and both have to lead to the same row.
bool is_named(const OptionDef &option, const QString &name)
{
    if (name.size() == 1 && option.short_name != '\0')
        return name.at(0) == QLatin1Char(option.short_name);
    return name == qt_name(option);
}

// Takes names from a line the parser has accepted. The parser was set up from the same table, so a
// row is found.
const OptionDef &option_named(const QString &name)
{
    for (const OptionDef &option : OPTIONS) {
        if (is_named(option, name))
            return option;
    }
    throw Refusal{"internal: unknown option " + bytes_of(name)};
}

void add_options(QCommandLineParser &parser)
{
    // Makes -qk mean -q -k, and -sTEXT mean -s with its value. take_values_patterns reads grouped
    // letters by the same rule, and the two must stay in step.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    // Options may follow the mode and the endpoint, as in "tcp host:23 -s hello"; after "--"
    // nothing is an option any more.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    for (const OptionDef &option : OPTIONS) {
        QStringList names;
        if (option.short_name != '\0')
            names << QString(QLatin1Char(option.short_name));
        names << qt_name(option);
        QCommandLineOption qt_option(names);
        // An empty value name is how Qt knows a flag. That covers --values as well, which is why
        // its pattern has to be gone before the parser runs.
        qt_option.setValueName(latin1_text(option.metavar));
        parser.addOption(qt_option);
    }
}

// An unknown option as it was written: the parser gives its name without dashes, and a name of
// one letter is a short option unless an argument spells it long.
std::string unknown_option(const std::string &name, const std::vector<std::string> &args)
{
    const std::string long_spelling = "--" + name;
    // A longer name can only have been written long, since -abc is read as three letters.
    if (name.size() != 1)
        return long_spelling;
    for (const std::string &arg : args) {
        // rfind from position 0 tests for a prefix, so "--k" and "--k=1" both show that the long
        // spelling was used.
        if (arg == long_spelling || arg.rfind(long_spelling + "=", 0) == 0)
            return long_spelling;
    }
    return "-" + name;
}

// The one error of a line the parser refused. Unknown options and missing values are said as
// this program says them: Qt's "Unknown option 'k'." tells neither -k from --k nor which
// option wanted the value. Anything else in Qt's words, shaped like this program's errors.
std::string parser_error(const QCommandLineParser &parser, const std::vector<std::string> &args)
{
    // Unknown options come first, ahead of any missing value on the same line.
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty())
        return "unknown option " + unknown_option(bytes_of(unknown.first()), args);
    const QStringList names = parser.optionNames();
    for (const OptionDef &option : OPTIONS) {
        // Counts uses under both names. In "-s a -s" the option is listed twice but has one value,
        // and 1 < 2 shows that a value is missing.
        const auto given = std::count_if(names.begin(), names.end(), [&](const QString &name) {
            return is_named(option, name);
        });
        if (option.takes_value() && parser.values(qt_name(option)).size() < given)
            return "argument " + display_name(option) + ": expected a value";
    }
    QString text = parser.errorText();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    // The first character may be touched only when there is one.
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return bytes_of(text);
}

// What the arguments say before the whole is checked: -h and -v end it at once.
struct Gathered {
    // Once this is set, gather reads no further: "-h --baud x" shows the help although x is no
    // rate. A bad value before the -h is still refused.
    std::optional<Dest> exit_flag;
    std::vector<Dest> given; // every option, in the order given
    // The mode, then the endpoint or port. Stays empty when an exit flag cut the reading short.
    std::vector<std::string> positional;
    // Not yet ready for use: the steps lack their bytes and patterns until check_steps has run.
    CliOptions options;
};

// Returns null for an unknown name instead of throwing, because it sees the arguments before the
// parser has judged them.
const OptionDef *long_option(const std::string &name)
{
    for (const OptionDef &option : OPTIONS) {
        if (option.long_name == name)
            return &option;
    }
    return nullptr;
}

const OptionDef *short_option(char name)
{
    for (const OptionDef &option : OPTIONS) {
        // Options without a letter carry '\0', so without this test a NUL would match the first of
        // them.
        if (name != '\0' && option.short_name == name)
            return &option;
    }
    return nullptr;
}

// The parser knows no option whose value may be left out: "--values=REGEX" becomes "--values"
// here, its pattern kept in patterns (an empty one for "--values" alone), one for each in the
// order given. An argument that is another option's value, or that comes after "--", is left
// as it is.
std::vector<std::string> take_values_patterns(const std::vector<std::string> &args,
                                              std::vector<std::string> &patterns)
{
    const std::string name = long_form(option_of(Dest::Values));
    std::vector<std::string> out;
    // Set when the argument just read still waits for its value. The next one is then copied
    // unread: in "-s --values" the text to send is "--values".
    bool value_next = false;
    bool ended = false;
    for (const std::string &arg : args) {
        // Copied first and replaced afterwards where needed, so there are as many arguments after
        // as before, in the same order.
        out.push_back(arg);
        if (ended || value_next) {
            value_next = false;
            continue;
        }
        if (arg == "--") {
            ended = true;
        } else if (arg == name) {
            patterns.emplace_back();
        } else if (arg.rfind(name + "=", 0) == 0) {
            // Cuts at the equals sign right after the name, so later ones belong to the pattern:
            // "--values=T=([0-9]+)" keeps "T=([0-9]+)".
            patterns.push_back(arg.substr(name.size() + 1));
            out.back() = name;
        } else if (arg.rfind("--", 0) == 0) {
            // With an attached value, as in "--baud=9600", the lookup of "baud=9600" finds
            // nothing, which is right: the next argument is then not a value.
            const OptionDef *option = long_option(arg.substr(2));
            value_next = option && option->takes_value();
        } else if (arg.size() > 1 && arg[0] == '-') {
            // Flags grouped; a short option with a value takes the rest, or the next argument.
            for (size_t k = 1; k < arg.size(); ++k) {
                const OptionDef *option = short_option(arg[k]);
                // An unknown letter ends the walk; the parser refuses the line afterwards.
                if (!option)
                    break;
                if (option->takes_value()) {
                    // In "-qs" the s is at 2 and the length is 3, so the value is the next
                    // argument. In "-qsTEXT" letters follow, and they are the value.
                    value_next = k + 1 == arg.size();
                    break;
                }
            }
        }
    }
    return out;
}

// Reads one valued option into the options. A repeated setting replaces the earlier one, while the
// steps are appended, so their order is that of the command line.
void store(Gathered &gathered, const OptionDef &option, const std::string &value)
{
    CliOptions &o = gathered.options;
    switch (option.dest) {
    case Dest::Send:
        // Only the argument is kept for now: its bytes depend on --escapes, which may stand later
        // on the line. check_steps fills them in.
        o.steps.push_back({ScriptStep::Kind::Send, value, {}, {}});
        break;
    case Dest::SendHex:
        o.steps.push_back({ScriptStep::Kind::SendHex, value, {}, {}});
        break;
    case Dest::Expect:
        o.steps.push_back({ScriptStep::Kind::Expect, value, {}, {}});
        break;
    case Dest::Dtr:
    case Dest::Rts:
        // The argument is stored beside the state read from it, because to_arguments writes a step
        // back from its argument.
        o.steps.push_back({option.dest == Dest::Dtr ? ScriptStep::Kind::Dtr : ScriptStep::Kind::Rts,
                           value,
                           {},
                           {},
                           word_value(option, value, SWITCHES, "a line's state") ? 1 : 0});
        break;
    case Dest::Break:
        o.steps.push_back(
            {ScriptStep::Kind::Break, value, {}, {}, whole_value(option, value, 1, MAX_BREAK_MS)});
        break;
    case Dest::Pause:
        o.steps.push_back({ScriptStep::Kind::Pause,
                           value,
                           {},
                           {},
                           whole_value(option, value, 0, MAX_SECONDS * 1000)});
        break;
    case Dest::Timeout:
        // A time-out of zero is refused, whereas --linger may be zero.
        o.timeout_ms = seconds_value(option, value, false);
        break;
    case Dest::Eol:
        o.eol = word_value(option, value, EOLS, "a line ending");
        break;
    case Dest::Repeat:
        // The cast to int holds as long as MAX_REPEAT fits an int; the same goes for MAX_BAUD
        // below.
        o.repeat = int(whole_value(option, value, 1, MAX_REPEAT));
        break;
    case Dest::Interval:
        o.interval_ms = whole_value(option, value, 0, MAX_SECONDS * 1000);
        break;
    case Dest::Linger:
        o.linger_ms = seconds_value(option, value, true);
        break;
    case Dest::Answers:
        o.answers = value;
        break;
    case Dest::Capture:
        o.capture = value;
        break;
    case Dest::Profile:
        o.profile = value;
        break;
    case Dest::Local:
        o.local = endpoint_value("--local endpoint", value, true);
        break;
    case Dest::Peer:
        o.peer = endpoint_value("--peer endpoint", value, false);
        break;
    case Dest::Baud:
        o.serial.baud = int(whole_value(option, value, 1, MAX_BAUD));
        break;
    case Dest::Framing:
        framing_value(option, value, o.serial);
        break;
    case Dest::Flow:
        o.serial.flow = word_value(option, value, FLOWS, "a flow control");
        break;
    // The options without a value end up here only in theory: gather deals with them before it
    // calls store.
    default:
        break;
    }
}

// The options in the order given: the parser keeps each option's values in order and lists
// every name met, repeats included, so the n-th -s takes the n-th value of --send.
Gathered gather(const QCommandLineParser &parser, const std::vector<std::string> &values_patterns)
{
    Gathered gathered;
    // One counter for each row of OPTIONS: how many of that option's values have been used so far.
    std::array<int, OPTIONS.size()> values_taken{};
    size_t values_given = 0;
    // For "-s a -x c -s b" the names are s, x, s and the values of --send are a, b. The steps come
    // out as a, c, b, an order that the values alone could not tell.
    for (const QString &name : parser.optionNames()) {
        const OptionDef &option = option_named(name);
        gathered.given.push_back(option.dest);
        if (option.dest == Dest::Values) {
            // The n-th --values takes the n-th pattern, and the last one given wins. This relies
            // on take_values_patterns having found as many as the parser did; at() throws rather
            // than read past the end.
            gathered.options.values = values_patterns.at(values_given++);
            continue;
        }
        if (option.flag) {
            gathered.options.*option.flag = true;
            continue;
        }
        // What is left without a value is -h or -v. The return skips all later options and the
        // positional arguments, so nothing about them is refused.
        if (!option.takes_value()) {
            gathered.exit_flag = option.dest;
            return gathered;
        }
        const QStringList values = parser.values(qt_name(option));
        // The difference of the addresses is the row's index; it works because option_named
        // returns a reference into OPTIONS and not to a copy.
        int &taken = values_taken[size_t(&option - OPTIONS.data())];
        if (taken >= values.size())
            throw Refusal{"argument " + display_name(option) + ": expected a value"};
        store(gathered, option, bytes_of(values.at(taken++)));
    }
    for (const QString &argument : parser.positionalArguments())
        gathered.positional.push_back(bytes_of(argument));
    return gathered;
}

// Without any positional argument the error lists the modes; a wrong word is quoted together with
// the same list.
Mode mode_value(const std::vector<std::string> &positional)
{
    if (positional.empty())
        throw Refusal{"no mode given: " + choices(MODES)};
    if (const std::optional<Mode> mode = named_value(MODES, positional[0]))
        return *mode;
    throw Refusal{"unknown mode " + quoted(positional[0]) + ": expected " + choices(MODES)};
}

// The mode, and the endpoint or the serial port after it.
void take_positional(CliOptions &options, const std::vector<std::string> &positional)
{
    // Has to come first: the mode decides whether the second argument is an endpoint or a port
    // name, and whether its host may be left out.
    options.mode = mode_value(positional);
    const bool serial = is_serial(options.mode);
    if (positional.size() < 2)
        throw Refusal{"no " + std::string(serial ? "port" : "endpoint") + " given after "
                      + positional[0]};
    // Names the first argument too many, as when a text with spaces was not quoted in the shell.
    if (positional.size() > 2)
        throw Refusal{"unexpected argument " + quoted(positional[2])};
    if (!serial) {
        // A listening mode may be given a port alone and then listens on every local address; a
        // client has to name its host.
        options.endpoint = endpoint_value("endpoint", positional[1], is_server(options.mode));
        return;
    }
    if (positional[1].empty())
        throw Refusal{"malformed port '': the name is empty"};
    options.serial.port = positional[1];
}

// Goes by what was given, not by the values stored, so "--baud 115200" is refused for tcp although
// it equals the default. The first misplaced option in the order given is the one named.
void check_modes(Mode mode, const std::vector<Dest> &given)
{
    for (const Dest dest : given) {
        for (const ModeLimit &limit : MODE_LIMITS) {
            if (limit.dest == dest && !limit.fits(mode))
                throw Refusal{display_name(option_of(dest)) + " is for " + std::string(limit.modes)
                              + " only"};
        }
    }
}

void check_raw(const std::vector<Dest> &given)
{
    // Without --raw there is nothing to compare. With it, an option is refused for being given at
    // all, even with its default value.
    if (std::find(given.begin(), given.end(), Dest::Raw) == given.end())
        return;
    for (const Dest dest : given) {
        if (std::find(NOT_WITH_RAW.begin(), NOT_WITH_RAW.end(), dest) != NOT_WITH_RAW.end())
            throw Refusal{"--raw passes bytes as they are: it does not go with "
                          + display_name(option_of(dest))};
    }
}

// Under RTS/CTS flow control the driver drives RTS: a step that sets it would not hold.
void check_rts(const CliOptions &options, const std::vector<Dest> &given)
{
    // Needs both options, which may come in either order, so it cannot be tested while they are
    // stored.
    if (options.serial.flow == FlowControl::RtsCts
        && std::find(given.begin(), given.end(), Dest::Rts) != given.end())
        throw Refusal{"--rts: under --flow rtscts the driver drives RTS"};
}

// fromUtf8 silently puts a replacement character where the bytes are not UTF-8. check_send,
// check_expect and check_values therefore call valid_utf8 first.
QString text_of(const std::string &bytes)
{
    return QString::fromUtf8(bytes.data(), int(bytes.size()));
}

// The text is valid when the position found is its end.
bool valid_utf8(const std::string &bytes)
{
    const QByteArray raw(bytes.data(), int(bytes.size()));
    return first_invalid_utf8(raw) == raw.size();
}

void check_send(ScriptStep &step, bool escapes)
{
    const OptionDef &option = option_of(Dest::Send);
    // Without --escapes the argument goes out byte for byte, UTF-8 or not. The line ending is not
    // part of these bytes.
    if (!escapes) {
        step.bytes = QByteArray(step.argument.data(), int(step.argument.size()));
        return;
    }
    // Escapes are read in text, so the argument has to decode without loss; other bytes can still
    // be written as \xNN.
    if (!valid_utf8(step.argument))
        refuse_value(option,
                     quoted(step.argument) + " is not UTF-8 text (write such bytes as \\xNN)");
    const EscapeResult result = interpret_escapes(text_of(step.argument));
    if (!result.bytes)
        refuse_value(option,
                     "malformed escape in " + quoted(step.argument) + " at character "
                         + std::to_string(result.position) + ": " + result.reason.toStdString());
    step.bytes = *result.bytes;
}

// Independent of --escapes: the argument is read as hex digits whatever the other options say.
void check_send_hex(ScriptStep &step)
{
    const HexParseResult result = parse_hex_bytes(text_of(step.argument));
    if (!result.bytes)
        refuse_value(option_of(Dest::SendHex),
                     quoted(step.argument) + " is not hex bytes: " + result.reason.toStdString());
    step.bytes = *result.bytes;
}

void check_expect(ScriptStep &step)
{
    const OptionDef &option = option_of(Dest::Expect);
    if (!valid_utf8(step.argument))
        refuse_value(option, quoted(step.argument) + " is not UTF-8 text");
    QRegularExpression &pattern = step.pattern;
    // The pattern is compiled into the step itself, so a bad expression is refused before any
    // connection is made. The offset in the error counts the UTF-16 units of the text, not its
    // bytes.
    pattern.setPattern(text_of(step.argument));
    if (!pattern.isValid())
        refuse_value(option,
                     "invalid regular expression " + quoted(step.argument) + " at offset "
                         + std::to_string(pattern.patternErrorOffset()) + ": "
                         + pattern.errorString().toStdString());
}

// Completes the steps in script order, so the first bad one is reported. It must run after all
// options are read, because options.escapes has its final value only then.
void check_steps(CliOptions &options)
{
    for (ScriptStep &step : options.steps) {
        switch (step.kind) {
        case ScriptStep::Kind::Send:
            check_send(step, options.escapes);
            break;
        case ScriptStep::Kind::SendHex:
            check_send_hex(step);
            break;
        case ScriptStep::Kind::Expect:
            check_expect(step);
            break;
        case ScriptStep::Kind::Dtr:
        case ScriptStep::Kind::Rts:
        case ScriptStep::Kind::Break:
        case ScriptStep::Kind::Pause:
            break; // read when given
        }
    }
}

void check_values(const std::optional<std::string> &values, const std::vector<Dest> &given)
{
    // An empty pattern, from --values alone, is not the same as none: it goes on through the
    // checks below.
    if (!values)
        return;
    for (const Dest dest : given) {
        if (std::find(NOT_WITH_VALUES.begin(), NOT_WITH_VALUES.end(), dest)
            != NOT_WITH_VALUES.end())
            throw Refusal{"--values prints CSV rows: it does not go with "
                          + display_name(option_of(dest))};
    }
    const OptionDef &option = option_of(Dest::Values);
    if (!valid_utf8(*values))
        refuse_value(option, quoted(*values) + " is not UTF-8 text");
    QString why;
    // The extractor is a temporary, used just to try the pattern; the options keep the pattern as
    // text.
    if (!ValueExtractor().set_pattern(text_of(*values), &why)) {
        if (!why.isEmpty())
            why[0] = why[0].toLower();
        refuse_value(option, quoted(*values) + ": " + why.toStdString());
    }
}

// The whole, once every argument has been read. Without a mode the connection may come from a
// profile (standing_in): what needs the mode is checked once it is known.
CliOptions checked(Gathered gathered, const std::vector<std::string> &standing_in,
                   bool &connection_from_profile)
{
    // Moves only the options out of gathered; its positional arguments and the list of given
    // options are still used below.
    CliOptions options = std::move(gathered.options);
    const std::vector<std::string> &positional =
        gathered.positional.empty() ? standing_in : gathered.positional;
    // True when neither the line nor standing_in gives a mode but a profile is named. Without a
    // profile either, take_positional runs on the empty list and refuses it with the modes to
    // choose from.
    connection_from_profile = positional.empty() && options.profile;
    // When this is skipped, options.mode and the endpoint are still unset defaults, and the caller
    // learns it from connection_from_profile.
    if (!connection_from_profile) {
        take_positional(options, positional);
        check_modes(options.mode, gathered.given);
    }
    check_steps(options);
    check_raw(gathered.given);
    check_rts(options, gathered.given);
    check_values(options.values, gathered.given);
    // These ask whether the option was given, not what it holds: "--interval 0" without a script
    // is refused too, and so is "--linger 0" with one.
    if (!options.scripted() && (options.repeat || options.interval_ms))
        throw Refusal{"--repeat and --interval repeat a script: give -s, --send-hex or -x"};
    if (options.scripted() && options.linger_ms)
        throw Refusal{"--linger is for a session without a script"};
    if (options.scripted() && options.progress)
        throw Refusal{"--progress shows how standard input goes out: it does not go with a script"};
    if (options.keep_open && options.scripted())
        throw Refusal{"-k/--keep-open serves clients without a script: give --answers or "
                      "standard input"};
    if (options.keep_open && options.linger_ms)
        throw Refusal{"--linger ends a session that -k/--keep-open keeps open until interrupted"};
    if (options.reconnect && options.scripted())
        throw Refusal{"--reconnect keeps a session without a script going: give --answers or "
                      "standard input"};
    return options;
}

// Makes the result that ends the program. In the uses here one of the two texts is empty: help and
// version fill out, an error fills err.
CliParseResult exit_with(int status, std::string out, std::string err)
{
    CliParseResult result;
    result.action = CliParseResult::Action::Exit;
    result.status = status;
    result.out_text = std::move(out);
    result.err_text = std::move(err);
    return result;
}

// Writes three decimals, so that parse_seconds_ms gives back the same number: 1500 becomes "1.500"
// and 50 becomes "0.050". ms must not be negative.
std::string seconds_text(qint64 ms)
{
    const std::string fraction = std::to_string(ms % 1000);
    return std::to_string(ms / 1000) + "." + std::string(3 - fraction.size(), '0') + fraction;
}

} // namespace

bool operator==(const HostPort &a, const HostPort &b)
{
    return a.host == b.host && a.port == b.port;
}

bool operator==(const SerialOptions &a, const SerialOptions &b)
{
    return a.port == b.port && a.baud == b.baud && a.data_bits == b.data_bits
        && a.parity == b.parity && a.stop_bits == b.stop_bits && a.flow == b.flow;
}

// The compiled pattern is left out, since it follows from the argument.
bool operator==(const ScriptStep &a, const ScriptStep &b)
{
    return a.kind == b.kind && a.argument == b.argument && a.bytes == b.bytes && a.value == b.value;
}

// The members are listed by hand: a new option has to be added here, or two sets that differ in it
// would compare equal.
bool operator==(const CliOptions &a, const CliOptions &b)
{
    return a.mode == b.mode && a.endpoint == b.endpoint && a.serial == b.serial
        && a.local == b.local && a.peer == b.peer && a.steps == b.steps
        && a.timeout_ms == b.timeout_ms && a.eol == b.eol && a.escapes == b.escapes
        && a.repeat == b.repeat && a.interval_ms == b.interval_ms && a.linger_ms == b.linger_ms
        && a.answers == b.answers && a.capture == b.capture && a.keep_open == b.keep_open
        && a.raw == b.raw && a.progress == b.progress && a.hex == b.hex
        && a.timestamps == b.timestamps && a.show_sent == b.show_sent && a.json == b.json
        && a.quiet == b.quiet && a.verbose == b.verbose && a.values == b.values
        && a.reconnect == b.reconnect && a.profile == b.profile;
}

// standing_in is used as mode and endpoint when the line has no positional arguments of its own.
// The result is either options to run with or an Exit action with its text and status.
CliParseResult parse_cli_args(const std::vector<std::string> &args, const std::string &prog,
                              const std::vector<std::string> &standing_in)
{
    CliParseResult result;
    try {
        QCommandLineParser parser;
        add_options(parser);
        std::vector<std::string> values_patterns;
        // Qt takes the first entry for the program's name and does not parse it.
        QStringList arguments{latin1_text(prog)};
        for (const std::string &arg : take_values_patterns(args, values_patterns))
            arguments << latin1_text(arg);
        // parse() reports a failure, where process() would print and end the program itself. The
        // error is built from the original args, which still show how an option was spelled.
        if (!parser.parse(arguments))
            throw Refusal{parser_error(parser, args)};
        Gathered gathered = gather(parser, values_patterns);
        // Answered before checked runs, so that -h and -v work on a line without a mode.
        if (gathered.exit_flag == Dest::Help)
            return exit_with(EXIT_OK, cli_help_text(prog), "");
        if (gathered.exit_flag == Dest::Version)
            return exit_with(EXIT_OK, std::string(messages::application_version) + "\n", "");
        result.options = checked(std::move(gathered), standing_in, result.connection_from_profile);
    } catch (const Refusal &refusal) {
        // Drops whatever had been read so far; a refused line leaves no half-filled options
        // behind.
        return exit_with(EXIT_USAGE, "", cli_usage_error(prog, refusal.message));
    }
    return result;
}

// Writes options as a line that parse_cli_args can read back. The steps keep their order, which is
// the script; the settings follow in a fixed one.
std::vector<std::string> to_arguments(const CliOptions &options)
{
    std::vector<std::string> args;
    const auto add = [&args](Dest dest, const std::string &value) {
        // Joined by an equals sign into one argument, so that a value starting with a dash, such
        // as the text "-5", is not taken for an option.
        args.push_back(long_form(option_of(dest)) + "=" + value);
    };
    for (const ScriptStep &step : options.steps) {
        // The argument is written, not the bytes made from it, so reading it again under the same
        // --escapes gives the same step.
        for (const StepOption &made : STEP_OPTIONS)
            if (made.kind == step.kind)
                add(made.dest, step.argument);
    }
    add(Dest::Timeout, seconds_text(options.timeout_ms));
    // Only when it is not the default: --raw takes no --eol.
    if (options.eol != CliOptions().eol)
        add(Dest::Eol, eol_word(options.eol));
    if (options.repeat)
        add(Dest::Repeat, std::to_string(*options.repeat));
    if (options.interval_ms)
        add(Dest::Interval, std::to_string(*options.interval_ms));
    if (options.linger_ms)
        add(Dest::Linger, seconds_text(*options.linger_ms));
    if (options.answers)
        add(Dest::Answers, *options.answers);
    if (options.capture)
        add(Dest::Capture, *options.capture);
    if (options.profile)
        add(Dest::Profile, *options.profile);
    if (options.local)
        add(Dest::Local, endpoint_text(*options.local));
    if (options.peer)
        add(Dest::Peer, endpoint_text(*options.peer));
    // Written for a serial port only, because check_modes refuses these options in any other mode,
    // defaults included.
    if (is_serial(options.mode)) {
        add(Dest::Baud, std::to_string(options.serial.baud));
        add(Dest::Framing, framing_text(options.serial));
        add(Dest::Flow, flow_word(options.serial.flow));
    }
    for (const OptionDef &option : OPTIONS) {
        if (option.flag && options.*option.flag)
            args.push_back(long_form(option));
    }
    // An empty pattern gives the bare option, which take_values_patterns reads as an empty pattern
    // again.
    if (options.values)
        args.push_back(long_form(option_of(Dest::Values))
                       + (options.values->empty() ? "" : "=" + *options.values));
    // Closes the options, so that a port name starting with a dash is still read as a positional
    // argument.
    args.push_back("--");
    args.push_back(mode_word(options.mode));
    args.push_back(is_serial(options.mode) ? options.serial.port : endpoint_text(options.endpoint));
    return args;
}

std::string cli_usage_text(const std::string &prog)
{
    // As wide as the program's name. With the seven spaces that stand for "usage: ", it lines up
    // the later forms under the first.
    const std::string indent(prog.size(), ' ');
    return "usage: " + prog + " [options] tcp|udp HOST:PORT\n       " + indent
        + " [options] tcp-listen|udp-listen [HOST:]PORT\n       " + indent
        + " [options] serial PORT\n       " + indent + " [options] --profile FILE\n";
}

std::string cli_usage_error(const std::string &prog, const std::string &message)
{
    return cli_usage_text(prog) + prog + ": error: " + message + "\n";
}

std::string cli_help_text(const std::string &prog)
{
    std::string text = cli_usage_text(prog);
    text +=
        "\nTalks to a device over TCP or UDP (IPv4) or a serial port: runs a script of sends\n"
        "and expectations in the order given, or, without one, sends each line of standard\n"
        "input and prints what the device sends.\n"
        "\nmodes:\n"
        "  tcp HOST:PORT           TCP client\n"
        "  tcp-listen [HOST:]PORT  TCP server: serves its first client (-k: one after another)\n"
        "  udp HOST:PORT           UDP client\n"
        "  udp-listen [HOST:]PORT  UDP server: answers the first sender (or --peer)\n"
        "  serial PORT             serial port such as /dev/ttyUSB0 (--baud, --framing, --flow)\n"
        "\noptions:\n";
    // Where the help starts. "  -s TEXT, --send TEXT" has 22 characters, and 22 + 2 just fits; "
    // -x REGEX, --expect REGEX" has 26, so its help goes on the next line.
    constexpr size_t HELP_COLUMN = 24;
    for (const OptionDef &option : OPTIONS) {
        std::string names = "  ";
        // --values has no metavar, since the parser must see a flag, so its optional pattern is
        // written out here.
        const std::string value = option.takes_value() ? " " + std::string(option.metavar)
            : option.dest == Dest::Values              ? "[=REGEX]"
                                                       : "";
        if (option.short_name != '\0')
            names += std::string("-") + option.short_name + value + ", ";
        names += long_form(option) + value;
        // The help beside the names when they leave room, else on the next line.
        if (names.size() + 2 <= HELP_COLUMN)
            names.resize(HELP_COLUMN, ' ');
        else
            names += "\n" + std::string(HELP_COLUMN, ' ');
        text += names + std::string(option.help) + "\n";
    }
    // The numbers are typed by hand, not taken from constants such as EXIT_USAGE: a status that
    // changes has to be changed here too.
    text += "\nA burst of received bytes ends after 4 ms without a byte: an expect is met, and\n"
            "an answer sent, within a few ms of what the device sent.\n"
            "\nexit status:\n"
            "  0    the script completed (every expect met), or the session ended normally\n"
            "  1    an expect was not met in time\n"
            "  2    usage error\n"
            "  3    the connection could not be made (refused, a UDP datagram refused too,\n"
            "       timed out, address in use, name unknown, no client or first datagram\n"
            "       within the time-out)\n"
            "  4    the device closed or reset the connection before the script ended\n"
            "       (without a script: reset it, or closed it before all input was sent)\n"
            "  5    data given was not all sent: the device took no byte for 5 s\n"
            "  66   standard input could not be read (a directory, an I/O error)\n"
            "  70   a failure nothing handled (a failure report was written)\n"
            "  74   the capture file could not be written\n"
            "  130  a script was interrupted (Ctrl+C or SIGTERM); without a script: 0\n";
    return text;
}

const char *mode_word(Mode mode) { return word_of(MODES, mode); }

// A serial port has no code and gets empty text. The switch has no default, so a compiler that
// checks enumerations can point out a mode that was forgotten.
const char *mode_code(Mode mode)
{
    switch (mode) {
    case Mode::TcpClient:
        return messages::TCPC;
    case Mode::TcpServer:
        return messages::TCPS;
    case Mode::UdpClient:
        return messages::UDPC;
    case Mode::UdpServer:
        return messages::UDPS;
    case Mode::Serial:
        break;
    }
    return "";
}

const char *mode_label(Mode mode)
{
    switch (mode) {
    case Mode::TcpClient:
        return "TCP client";
    case Mode::TcpServer:
        return "TCP server";
    case Mode::UdpClient:
        return "UDP client";
    case Mode::UdpServer:
        return "UDP server";
    case Mode::Serial:
        return "serial port";
    }
    return "";
}

// Eol::None gives an empty array, so the result can be appended to a text without a special case.
QByteArray eol_bytes(Eol eol)
{
    switch (eol) {
    case Eol::Cr:
        return messages::EOL_CR;
    case Eol::Lf:
        return messages::EOL_LF;
    case Eol::CrLf:
        return messages::EOL_CRLF;
    case Eol::None:
        break;
    }
    return QByteArray();
}

const char *eol_word(Eol eol) { return word_of(EOLS, eol); }

bool is_server(Mode mode) { return mode == Mode::TcpServer || mode == Mode::UdpServer; }

std::string endpoint_text(const HostPort &endpoint)
{
    return endpoint.host + ":" + std::to_string(endpoint.port);
}

// The inverse of framing_value, with the letter in capitals: "7e2" comes back as "7E2". at()
// throws for a parity that has no letter instead of reading past the end.
std::string framing_text(const SerialOptions &serial)
{
    return std::to_string(serial.data_bits) + PARITY_LETTERS.at(size_t(serial.parity))
        + std::to_string(serial.stop_bits);
}

const char *flow_word(FlowControl flow) { return word_of(FLOWS, flow); }

} // namespace tandrel::cli
