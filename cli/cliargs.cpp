#include "cli/cliargs.h"

#include "session/escapes.h"
#include "session/hexparse.h"
#include "session/messages.h"

#include <QRegularExpression>
#include <QString>

#include <array>
#include <string_view>

namespace tandrel::cli {

namespace {

enum class Dest {
    Send,
    SendHex,
    Expect,
    Timeout,
    Eol,
    Escapes,
    Repeat,
    Interval,
    Answers,
    Capture,
    Local,
    Peer,
    Linger,
    Hex,
    Timestamps,
    ShowSent,
    Json,
    Quiet,
    Verbose,
    Help,
    Version,
};

struct OptionDef {
    char short_name; // '\0' when the option has none
    std::string_view long_name;
    Dest dest;
    std::string_view metavar; // empty for a flag
    std::string_view help;
    bool takes_value() const { return !metavar.empty(); }
};

// In the order of the help text.
constexpr std::array<OptionDef, 21> OPTIONS = {{
    {'s', "--send", Dest::Send, "TEXT", "script step: send TEXT and the line ending"},
    {'\0', "--send-hex", Dest::SendHex, "HEX",
     "script step: send these bytes as they are (\"48 49 0d\"; no line ending)"},
    {'x', "--expect", Dest::Expect, "REGEX",
     "script step: wait until what came since the last send matches REGEX"},
    {'t', "--timeout", Dest::Timeout, "SECONDS",
     "how long an expect and the connection may take (default 5)"},
    {'\0', "--eol", Dest::Eol, "cr|lf|crlf|none", "line ending added to sent text (default lf)"},
    {'e', "--escapes", Dest::Escapes, "",
     "read \\r \\n \\t \\0 \\\\ \\xNN in sent text and lines as those bytes"},
    {'\0', "--repeat", Dest::Repeat, "N", "run the script N times"},
    {'\0', "--interval", Dest::Interval, "MS", "pause between runs of the script (default 0)"},
    {'\0', "--answers", Dest::Answers, "FILE", "answer the device by the rules in FILE"},
    {'\0', "--capture", Dest::Capture, "FILE", "append the whole conversation to FILE"},
    {'\0', "--local", Dest::Local, "[HOST:]PORT", "udp: send from this local endpoint"},
    {'\0', "--peer", Dest::Peer, "HOST:PORT",
     "udp-listen: send to this fixed peer, not to the first sender"},
    {'\0', "--linger", Dest::Linger, "SECONDS",
     "without a script: wait this long after the end of input (default 1)"},
    {'\0', "--hex", Dest::Hex, "", "show data as a hex dump"},
    {'\0', "--timestamps", Dest::Timestamps, "", "show each entry after its time"},
    {'\0', "--show-sent", Dest::ShowSent, "", "show what was sent too, marked > and <"},
    {'\0', "--json", Dest::Json, "",
     "one JSON object a line: time, direction, text, hex, bytes, peer"},
    {'q', "--quiet", Dest::Quiet, "", "print nothing but failures"},
    {'\0', "--verbose", Dest::Verbose, "", "print the engine's diagnostic lines on standard error"},
    {'h', "--help", Dest::Help, "", "show this help and exit"},
    {'v', "--version", Dest::Version, "", "print the version number and exit"},
}};

constexpr std::array<const char *, 4> MODE_WORDS = {"tcp", "tcp-listen", "udp", "udp-listen"};
constexpr std::array<Mode, 4> MODE_VALUES = {Mode::TcpClient, Mode::TcpServer, Mode::UdpClient,
                                             Mode::UdpServer};
constexpr std::array<const char *, 4> EOL_WORDS = {"cr", "lf", "crlf", "none"};
constexpr std::array<Eol, 4> EOL_VALUES = {Eol::Cr, Eol::Lf, Eol::CrLf, Eol::None};

// A command line refused; the message is the one error shown.
struct Refusal {
    std::string message;
};

std::string display_name(const OptionDef &option)
{
    if (option.short_name == '\0')
        return std::string(option.long_name);
    return std::string("-") + option.short_name + "/" + std::string(option.long_name);
}

[[noreturn]] void refuse_value(const OptionDef &option, const std::string &why)
{
    throw Refusal{"argument " + display_name(option) + ": " + why};
}

std::string quoted(const std::string &text) { return "'" + text + "'"; }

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
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? std::string("0") : text.substr(dot + 1);
    if (!all_digits(whole, 9) || !all_digits(fraction, 9))
        return std::nullopt;
    std::string padded = fraction + "0000";
    qint64 ms = std::stoll(whole) * 1000 + std::stoll(padded.substr(0, 3));
    if (padded[3] >= '5')
        ++ms;
    return ms;
}

qint64 seconds_value(const OptionDef &option, const std::string &text, bool zero_allowed)
{
    const std::optional<qint64> ms = parse_seconds_ms(text);
    if (!ms)
        refuse_value(option, quoted(text) + " is not a number of seconds");
    if (*ms > MAX_SECONDS * 1000 || (*ms == 0 && !zero_allowed))
        refuse_value(option,
                     quoted(text) + " is out of range (" + (zero_allowed ? "0" : "more than 0")
                         + " to " + std::to_string(MAX_SECONDS) + " seconds)");
    return *ms;
}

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

Eol eol_value(const OptionDef &option, const std::string &text)
{
    for (size_t i = 0; i < EOL_WORDS.size(); ++i) {
        if (text == EOL_WORDS[i])
            return EOL_VALUES[i];
    }
    refuse_value(option, quoted(text) + " is not a line ending: cr, lf, crlf or none");
}

bool host_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
        || c == '-' || c == '_';
}

// HOST:PORT, or [HOST:]PORT when a host may be left out (it is then every local address).
// Hosts are IPv4 addresses or names.
HostPort endpoint_value(const std::string &what, const std::string &text, bool host_optional)
{
    const auto malformed = [&](const std::string &why) -> Refusal {
        return Refusal{"malformed " + what + " " + quoted(text) + ": " + why};
    };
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
        if (endpoint.host.empty())
            throw malformed("the host is empty");
        if (endpoint.host.size() > 253)
            throw malformed("the host is longer than 253 characters");
        for (const char c : endpoint.host) {
            if (!host_character(c))
                throw malformed("the host is not an IPv4 address or a host name");
        }
    }
    if (!all_digits(port, 5) || std::stoi(port) < 1 || std::stoi(port) > 65535)
        throw malformed("the port must be a number from 1 to 65535");
    endpoint.port = std::stoi(port);
    return endpoint;
}

const OptionDef &option_of(Dest dest)
{
    for (const OptionDef &option : OPTIONS) {
        if (option.dest == dest)
            return option;
    }
    throw Refusal{"internal: unknown option"};
}

const OptionDef *find_long(const std::string &name)
{
    for (const OptionDef &option : OPTIONS) {
        if (name == option.long_name)
            return &option;
    }
    return nullptr;
}

const OptionDef *find_short(char letter)
{
    for (const OptionDef &option : OPTIONS) {
        if (option.short_name != '\0' && option.short_name == letter)
            return &option;
    }
    return nullptr;
}

// What the arguments say before the whole is checked: -h and -v end it at once.
struct Gathered {
    std::optional<Dest> exit_flag;
    std::vector<std::string> positional;
    CliOptions options;
};

void store(Gathered &gathered, const OptionDef &option, const std::string &value)
{
    CliOptions &o = gathered.options;
    switch (option.dest) {
    case Dest::Send:
        o.steps.push_back({ScriptStep::Kind::Send, value, {}});
        break;
    case Dest::SendHex:
        o.steps.push_back({ScriptStep::Kind::SendHex, value, {}});
        break;
    case Dest::Expect:
        o.steps.push_back({ScriptStep::Kind::Expect, value, {}});
        break;
    case Dest::Timeout:
        o.timeout_ms = seconds_value(option, value, false);
        break;
    case Dest::Eol:
        o.eol = eol_value(option, value);
        break;
    case Dest::Repeat:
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
    case Dest::Local:
        o.local = endpoint_value("--local endpoint", value, true);
        break;
    case Dest::Peer:
        o.peer = endpoint_value("--peer endpoint", value, false);
        break;
    default:
        break;
    }
}

void set_flag(Gathered &gathered, const OptionDef &option)
{
    CliOptions &o = gathered.options;
    switch (option.dest) {
    case Dest::Escapes:
        o.escapes = true;
        break;
    case Dest::Hex:
        o.hex = true;
        break;
    case Dest::Timestamps:
        o.timestamps = true;
        break;
    case Dest::ShowSent:
        o.show_sent = true;
        break;
    case Dest::Json:
        o.json = true;
        break;
    case Dest::Quiet:
        o.quiet = true;
        break;
    case Dest::Verbose:
        o.verbose = true;
        break;
    case Dest::Help:
    case Dest::Version:
        gathered.exit_flag = option.dest;
        break;
    default:
        break;
    }
}

// One "--name" or "--name=value" argument; i moves past a value taken from the next one.
void take_long(Gathered &gathered, const std::vector<std::string> &args, size_t &i)
{
    const std::string &arg = args[i];
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const OptionDef *option = find_long(name);
    if (!option)
        throw Refusal{"unknown option " + name};
    if (!option->takes_value()) {
        if (eq != std::string::npos)
            throw Refusal{"option " + name + " takes no value"};
        set_flag(gathered, *option);
        return;
    }
    if (eq != std::string::npos) {
        store(gathered, *option, arg.substr(eq + 1));
        return;
    }
    if (i + 1 >= args.size())
        throw Refusal{"argument " + display_name(*option) + ": expected a value"};
    store(gathered, *option, args[++i]);
}

// One group of short options ("-eq", "-sPING", "-es PING").
void take_short(Gathered &gathered, const std::vector<std::string> &args, size_t &i)
{
    const std::string &arg = args[i];
    for (size_t at = 1; at < arg.size(); ++at) {
        const OptionDef *option = find_short(arg[at]);
        if (!option)
            throw Refusal{"unknown option -" + arg.substr(at, 1)};
        if (!option->takes_value()) {
            set_flag(gathered, *option);
            if (gathered.exit_flag)
                return;
            continue;
        }
        if (at + 1 < arg.size()) {
            store(gathered, *option, arg.substr(at + 1));
            return;
        }
        if (i + 1 >= args.size())
            throw Refusal{"argument " + display_name(*option) + ": expected a value"};
        store(gathered, *option, args[++i]);
        return;
    }
}

Gathered gather(const std::vector<std::string> &args)
{
    Gathered gathered;
    bool options_ended = false;
    for (size_t i = 0; i < args.size() && !gathered.exit_flag; ++i) {
        const std::string &arg = args[i];
        if (options_ended || arg.size() < 2 || arg[0] != '-')
            gathered.positional.push_back(arg);
        else if (arg == "--")
            options_ended = true;
        else if (arg[1] == '-')
            take_long(gathered, args, i);
        else
            take_short(gathered, args, i);
    }
    return gathered;
}

Mode mode_value(const std::vector<std::string> &positional)
{
    if (positional.empty())
        throw Refusal{"no mode given: tcp, tcp-listen, udp or udp-listen"};
    for (size_t i = 0; i < MODE_WORDS.size(); ++i) {
        if (positional[0] == MODE_WORDS[i])
            return MODE_VALUES[i];
    }
    throw Refusal{"unknown mode " + quoted(positional[0])
                  + ": expected tcp, tcp-listen, udp or udp-listen"};
}

QString text_of(const std::string &bytes)
{
    return QString::fromUtf8(bytes.data(), int(bytes.size()));
}

bool valid_utf8(const std::string &bytes)
{
    const QByteArray raw(bytes.data(), int(bytes.size()));
    return first_invalid_utf8(raw) == raw.size();
}

void check_send(ScriptStep &step, bool escapes)
{
    const OptionDef &option = option_of(Dest::Send);
    if (!escapes) {
        step.bytes = QByteArray(step.argument.data(), int(step.argument.size()));
        return;
    }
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

void check_send_hex(ScriptStep &step)
{
    const HexParseResult result = parse_hex_bytes(text_of(step.argument));
    if (!result.bytes)
        refuse_value(option_of(Dest::SendHex),
                     quoted(step.argument) + " is not hex bytes: " + result.reason.toStdString());
    step.bytes = *result.bytes;
}

void check_expect(const ScriptStep &step)
{
    const OptionDef &option = option_of(Dest::Expect);
    if (!valid_utf8(step.argument))
        refuse_value(option, quoted(step.argument) + " is not UTF-8 text");
    const QRegularExpression pattern(text_of(step.argument));
    if (!pattern.isValid())
        refuse_value(option,
                     "invalid regular expression " + quoted(step.argument) + " at offset "
                         + std::to_string(pattern.patternErrorOffset()) + ": "
                         + pattern.errorString().toStdString());
}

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
        }
    }
}

// The whole, once every argument has been read.
CliOptions checked(Gathered gathered)
{
    CliOptions options = std::move(gathered.options);
    const std::vector<std::string> &positional = gathered.positional;
    options.mode = mode_value(positional);
    if (positional.size() < 2)
        throw Refusal{"no endpoint given after " + positional[0]};
    if (positional.size() > 2)
        throw Refusal{"unexpected argument " + quoted(positional[2])};
    options.endpoint = endpoint_value("endpoint", positional[1], is_server(options.mode));
    if (options.local && options.mode != Mode::UdpClient)
        throw Refusal{"--local is for udp only"};
    if (options.peer && options.mode != Mode::UdpServer)
        throw Refusal{"--peer is for udp-listen only"};
    check_steps(options);
    if (!options.scripted() && (options.repeat || options.interval_ms))
        throw Refusal{"--repeat and --interval repeat a script: give -s, --send-hex or -x"};
    if (options.scripted() && options.linger_ms)
        throw Refusal{"--linger is for a session without a script"};
    return options;
}

CliParseResult exit_with(int status, std::string out, std::string err)
{
    CliParseResult result;
    result.action = CliParseResult::Action::Exit;
    result.status = status;
    result.out_text = std::move(out);
    result.err_text = std::move(err);
    return result;
}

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

bool operator==(const ScriptStep &a, const ScriptStep &b)
{
    return a.kind == b.kind && a.argument == b.argument && a.bytes == b.bytes;
}

bool operator==(const CliOptions &a, const CliOptions &b)
{
    return a.mode == b.mode && a.endpoint == b.endpoint && a.local == b.local && a.peer == b.peer
        && a.steps == b.steps && a.timeout_ms == b.timeout_ms && a.eol == b.eol
        && a.escapes == b.escapes && a.repeat == b.repeat && a.interval_ms == b.interval_ms
        && a.linger_ms == b.linger_ms && a.answers == b.answers && a.capture == b.capture
        && a.hex == b.hex && a.timestamps == b.timestamps && a.show_sent == b.show_sent
        && a.json == b.json && a.quiet == b.quiet && a.verbose == b.verbose;
}

CliParseResult parse_cli_args(const std::vector<std::string> &args, const std::string &prog)
{
    CliParseResult result;
    try {
        Gathered gathered = gather(args);
        if (gathered.exit_flag == Dest::Help)
            return exit_with(EXIT_OK, cli_help_text(prog), "");
        if (gathered.exit_flag == Dest::Version)
            return exit_with(EXIT_OK, std::string(messages::application_version) + "\n", "");
        result.options = checked(std::move(gathered));
    } catch (const Refusal &refusal) {
        return exit_with(EXIT_USAGE, "", cli_usage_error(prog, refusal.message));
    }
    return result;
}

std::vector<std::string> to_arguments(const CliOptions &options)
{
    std::vector<std::string> args;
    const auto add = [&args](Dest dest, const std::string &value) {
        args.push_back(std::string(option_of(dest).long_name) + "=" + value);
    };
    const auto flag = [&args](Dest dest, bool on) {
        if (on)
            args.push_back(std::string(option_of(dest).long_name));
    };
    for (const ScriptStep &step : options.steps) {
        const Dest dest = step.kind == ScriptStep::Kind::Send ? Dest::Send
            : step.kind == ScriptStep::Kind::SendHex          ? Dest::SendHex
                                                              : Dest::Expect;
        add(dest, step.argument);
    }
    add(Dest::Timeout, seconds_text(options.timeout_ms));
    add(Dest::Eol, eol_word(options.eol));
    flag(Dest::Escapes, options.escapes);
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
    if (options.local)
        add(Dest::Local, endpoint_text(*options.local));
    if (options.peer)
        add(Dest::Peer, endpoint_text(*options.peer));
    flag(Dest::Hex, options.hex);
    flag(Dest::Timestamps, options.timestamps);
    flag(Dest::ShowSent, options.show_sent);
    flag(Dest::Json, options.json);
    flag(Dest::Quiet, options.quiet);
    flag(Dest::Verbose, options.verbose);
    args.push_back("--");
    args.push_back(mode_word(options.mode));
    args.push_back(endpoint_text(options.endpoint));
    return args;
}

std::string cli_usage_text(const std::string &prog)
{
    const std::string indent(prog.size(), ' ');
    return "usage: " + prog + " [options] tcp|udp HOST:PORT\n       " + indent
        + " [options] tcp-listen|udp-listen [HOST:]PORT\n";
}

std::string cli_usage_error(const std::string &prog, const std::string &message)
{
    return cli_usage_text(prog) + prog + ": error: " + message + "\n";
}

std::string cli_help_text(const std::string &prog)
{
    std::string text = cli_usage_text(prog);
    text += "\nTalks to a device over TCP or UDP (IPv4): runs a script of sends and expectations\n"
            "in the order given, or, without one, sends each line of standard input and prints\n"
            "what the device sends.\n"
            "\nmodes:\n"
            "  tcp HOST:PORT           TCP client\n"
            "  tcp-listen [HOST:]PORT  TCP server: serves its first client\n"
            "  udp HOST:PORT           UDP client\n"
            "  udp-listen [HOST:]PORT  UDP server: answers the first sender (or --peer)\n"
            "\noptions:\n";
    constexpr size_t HELP_COLUMN = 24;
    for (const OptionDef &option : OPTIONS) {
        std::string names = "  ";
        const std::string value = option.takes_value() ? " " + std::string(option.metavar) : "";
        if (option.short_name != '\0')
            names += std::string("-") + option.short_name + value + ", ";
        names += std::string(option.long_name) + value;
        // The help beside the names when they leave room, else on the next line.
        if (names.size() + 2 <= HELP_COLUMN)
            names.resize(HELP_COLUMN, ' ');
        else
            names += "\n" + std::string(HELP_COLUMN, ' ');
        text += names + std::string(option.help) + "\n";
    }
    text += "\nexit status:\n"
            "  0    the script completed (every expect met), or the session ended normally\n"
            "  1    an expect was not met in time\n"
            "  2    usage error\n"
            "  3    the connection could not be made (refused, timed out, address in use,\n"
            "       name unknown, no client or first datagram within the time-out)\n"
            "  4    the device closed or reset the connection before the script ended\n"
            "       (without a script: reset it)\n"
            "  70   a failure nothing handled (a failure report was written)\n"
            "  130  a script was interrupted (Ctrl+C or SIGTERM); without a script: 0\n";
    return text;
}

const char *mode_word(Mode mode)
{
    for (size_t i = 0; i < MODE_VALUES.size(); ++i) {
        if (MODE_VALUES[i] == mode)
            return MODE_WORDS[i];
    }
    return "";
}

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
    }
    return "";
}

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

const char *eol_word(Eol eol)
{
    for (size_t i = 0; i < EOL_VALUES.size(); ++i) {
        if (EOL_VALUES[i] == eol)
            return EOL_WORDS[i];
    }
    return "";
}

bool is_server(Mode mode) { return mode == Mode::TcpServer || mode == Mode::UdpServer; }

std::string endpoint_text(const HostPort &endpoint)
{
    return endpoint.host + ":" + std::to_string(endpoint.port);
}

} // namespace tandrel::cli
