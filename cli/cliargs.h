#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QtGlobal>

#include <optional>
#include <string>
#include <vector>

// The command line of tandrel-cli: a connection, a script of sends and expectations in the
// order given, and how to show what happens. Parsing is pure (no I/O, no exit): the caller
// prints the texts and ends with the status.
namespace tandrel::cli {

// What the program's exit status says.
inline constexpr int EXIT_OK = 0;                // the script completed, or the session ended
inline constexpr int EXIT_EXPECT_NOT_MET = 1;    // an expectation was not met in time
inline constexpr int EXIT_USAGE = 2;             // the command line (or a file it names) is wrong
inline constexpr int EXIT_NOT_CONNECTED = 3;     // the connection could not be made
inline constexpr int EXIT_DEVICE_ENDED = 4;      // the device closed or reset it too early
inline constexpr int EXIT_NOT_SENT = 5;          // data given was not all sent (stalled device)
inline constexpr int EXIT_INPUT_FAILED = 66;     // standard input could not be read
inline constexpr int EXIT_INTERNAL_FAILURE = 70; // a failure nothing handled (report written)
inline constexpr int EXIT_CAPTURE_FAILED = 74;   // the capture could not be written
inline constexpr int EXIT_INTERRUPTED = 130;     // Ctrl+C or SIGTERM during a script

enum class Mode { TcpClient, TcpServer, UdpClient, UdpServer, Serial };

enum class Eol { Cr, Lf, CrLf, None };

enum class Parity { None, Even, Odd, Space, Mark };

enum class FlowControl { None, RtsCts, XonXoff };

struct HostPort {
    std::string host;
    int port = 0;
};

// How a serial port is opened.
struct SerialOptions {
    std::string port; // the device as given ("/dev/ttyUSB0")
    int baud = 115200;
    int data_bits = 8; // 5 to 8
    Parity parity = Parity::None;
    int stop_bits = 1; // 1 or 2
    FlowControl flow = FlowControl::None;
};

struct ScriptStep {
    enum class Kind {
        Send,
        SendHex,
        Expect,
        Dtr,   // serial: DTR on (value 1) or off (0)
        Rts,   // serial: RTS on (value 1) or off (0)
        Break, // serial: a break of value ms
        Pause, // a wait of value ms
    };
    Kind kind = Kind::Send;
    std::string argument; // as given on the command line
    // Send: the bytes of the text (escapes interpreted with -e), without the line ending.
    // SendHex: the bytes. Expect: nothing.
    QByteArray bytes;
    // Expect: the pattern, compiled once when the command line is read.
    QRegularExpression pattern;
    qint64 value = 0; // Dtr, Rts, Break, Pause (see Kind)
};

struct CliOptions {
    Mode mode = Mode::TcpClient;
    HostPort endpoint;             // network: where a client goes, or where a server listens
    SerialOptions serial;          // serial: the port and its settings (defaults otherwise)
    std::optional<HostPort> local; // udp: bind here first
    std::optional<HostPort> peer;  // udp-listen: the fixed peer it sends to
    std::vector<ScriptStep> steps;

    qint64 timeout_ms = 5000;
    Eol eol = Eol::Lf;
    bool escapes = false;
    std::optional<int> repeat;          // runs of the script (1 when absent)
    std::optional<qint64> interval_ms;  // between runs (0 when absent)
    std::optional<qint64> linger_ms;    // interactive: after end of input (1000 when absent)
    std::optional<std::string> answers; // answers file
    std::optional<std::string> capture; // capture file
    std::optional<std::string> profile; // device profile (its answers, line ending, connection)
    bool keep_open = false;             // a listening mode: one client after the other
    bool reconnect = false;             // tcp and serial: connect again after the device's end
    // Standard input goes out exactly as read and the device's bytes come out exactly as
    // received: no lines, no line ending, no escapes, no layout.
    bool raw = false;
    // Standard error shows, on a terminal, how far standard input has gone to the device.
    bool progress = false;

    bool hex = false;
    bool timestamps = false;
    bool show_sent = false;
    bool json = false;
    bool quiet = false;
    bool verbose = false;
    // --values: one CSV row per received line; the pattern whose groups are the values, or
    // empty for every number.
    std::optional<std::string> values;

    bool scripted() const { return !steps.empty(); }
};

bool operator==(const HostPort &a, const HostPort &b);
bool operator==(const SerialOptions &a, const SerialOptions &b);
bool operator==(const ScriptStep &a, const ScriptStep &b);
bool operator==(const CliOptions &a, const CliOptions &b);
inline bool operator!=(const CliOptions &a, const CliOptions &b) { return !(a == b); }

// Bounds of the numbers the command line takes.
inline constexpr qint64 MAX_SECONDS = 86400;
inline constexpr int MAX_REPEAT = 1000000000;
// The fastest serial bridges on a bench (high-speed USB UARTs) run at 12 Mbit/s.
inline constexpr int MAX_BAUD = 12000000;
// The longest break a script may hold.
inline constexpr qint64 MAX_BREAK_MS = 60000;

struct CliParseResult {
    enum class Action { Run, Exit };
    Action action = Action::Run;
    int status = EXIT_OK;
    std::string out_text; // for standard output
    std::string err_text; // for standard error
    CliOptions options;
    // No mode was given, and --profile was: the connection is the profile's (to be read).
    bool connection_from_profile = false;
};

// Parses args (without the program path) with QCommandLineParser. Long options by their
// whole name, "--opt=value" or "--opt value"; short options "-s value", "-svalue" or
// "-s=value", flags grouped ("-eq"); an option's value is the next argument whatever it looks
// like; "--" ends the options. Options and the two positional arguments (mode, then endpoint or
// port) may come in any order; repeated script steps keep their order. A line the parser
// cannot read (an unknown option, a missing value, a value after a flag) gives EXIT_USAGE;
// otherwise -h and -v act as soon as they are met, before any later value or the mode is
// checked. A refusal gives EXIT_USAGE with the usage and one error on standard error.
// standing_in: the mode and endpoint (or port) taken when the arguments give none, a profile's.
CliParseResult parse_cli_args(const std::vector<std::string> &args,
                              const std::string &prog = "tandrel-cli",
                              const std::vector<std::string> &standing_in = {});

// An argument list that parse_cli_args turns back into options equal to these.
std::vector<std::string> to_arguments(const CliOptions &options);

std::string cli_usage_text(const std::string &prog);
std::string cli_help_text(const std::string &prog);
// The usage line and "PROG: error: MESSAGE", for standard error.
std::string cli_usage_error(const std::string &prog, const std::string &message);

// The mode's word on the command line ("tcp-listen").
const char *mode_word(Mode mode);
// The engine's code of a network mode ("tcps"); empty for serial, which has none.
const char *mode_code(Mode mode);
// "TCP client", "UDP server", "serial port".
const char *mode_label(Mode mode);
QByteArray eol_bytes(Eol eol);
const char *eol_word(Eol eol);
// A listening mode: tcp-listen or udp-listen.
bool is_server(Mode mode);
std::string endpoint_text(const HostPort &endpoint);
// "8N1": data bits, parity letter, stop bits.
std::string framing_text(const SerialOptions &serial);
const char *flow_word(FlowControl flow);

} // namespace tandrel::cli
