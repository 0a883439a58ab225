#include "cli/profileargs.h"

#include <optional>
#include <utility>

namespace tandrel::cli {

namespace {

std::string bytes_of(const QString &text) { return text.toUtf8().toStdString(); }

struct FromProfile {
    std::vector<std::string> options; // before the command line's own, which win
    std::vector<std::string> positional;
};

// A refusal of the profile: its message, as a usage error says it.
struct Refused {
    std::string message;
};

std::optional<std::string> eol_word_of(const QString &characters)
{
    for (const Eol eol : {Eol::Cr, Eol::Lf, Eol::CrLf, Eol::None})
        if (eol_bytes(eol) == characters.toLatin1())
            return std::string(eol_word(eol));
    return std::nullopt;
}

// HOST:PORT as the command line takes a listener's: a port alone when the host is empty.
std::string listen_endpoint(const QString &endpoint)
{
    const auto parts = split_endpoint(endpoint);
    return bytes_of(parts && parts->first.isEmpty() ? parts->second : endpoint);
}

void add_connection(const DeviceProfile &profile, const std::string &path, FromProfile &from)
{
    if (!profile.mode)
        throw Refused{"no mode given, and the profile '" + path + "' names none"};
    const auto endpoint = [&](const std::optional<QString> &which, const char *name) {
        if (!which)
            throw Refused{"the profile '" + path + "' gives no " + name + " endpoint"};
        return *which;
    };
    std::vector<std::string> &positional = from.positional;
    switch (*profile.mode) {
    case ProfileMode::TcpClient:
        positional = {"tcp", bytes_of(endpoint(profile.remote, "remote"))};
        break;
    case ProfileMode::UdpClient:
        positional = {"udp", bytes_of(endpoint(profile.remote, "remote"))};
        break;
    case ProfileMode::TcpServer:
        positional = {"tcp-listen", listen_endpoint(endpoint(profile.local, "local"))};
        break;
    case ProfileMode::UdpServer: {
        positional = {"udp-listen", listen_endpoint(endpoint(profile.local, "local"))};
        // A fixed peer, as in the window, only with both of its parts.
        const auto peer = profile.remote ? split_endpoint(*profile.remote) : std::nullopt;
        if (peer && !peer->first.isEmpty() && !peer->second.isEmpty())
            from.options.push_back("--peer=" + bytes_of(*profile.remote));
        break;
    }
    case ProfileMode::Serial: {
        const tessary::SerialSettings serial = *profile.serial();
        positional = {"serial", bytes_of(serial.port)};
        from.options.push_back("--baud=" + std::to_string(serial.baud));
        from.options.push_back("--framing=" + bytes_of(tessary::framing_text(serial)));
        from.options.push_back("--flow=" + bytes_of(tessary::flow_word(serial.flow)));
        break;
    }
    }
}

FromProfile from_profile(const AnswersFileReading &reading, const std::string &path,
                         const CliParseResult &first)
{
    FromProfile from;
    const AnswersFile &file = *reading.file;
    if (first.connection_from_profile)
        add_connection(file.profile, path, from);
    // --raw takes no line ending.
    if (file.profile.line_ending && !first.options.raw)
        from.options.push_back("--eol=" + *eol_word_of(*file.profile.line_ending));
    if (!file.answers.isEmpty())
        from.options.push_back("--answers=" + path);
    return from;
}

CliParseResult usage_error(const std::string &prog, const std::string &message)
{
    CliParseResult result;
    result.action = CliParseResult::Action::Exit;
    result.status = EXIT_USAGE;
    result.err_text = cli_usage_error(prog, message);
    return result;
}

} // namespace

CliParseResult parse_cli_args_with_profile(const std::vector<std::string> &args,
                                           const std::string &prog, const ProfileReading &read)
{
    const CliParseResult first = parse_cli_args(args, prog);
    if (first.action == CliParseResult::Action::Exit || !first.options.profile)
        return first;
    const std::string &path = *first.options.profile;
    const AnswersFileReading reading = read(QString::fromUtf8(path.data(), int(path.size())));
    if (!reading.file && reading.error_line == 0)
        return usage_error(prog, "cannot read profile '" + path + "': " + bytes_of(reading.error));
    if (!reading.file)
        return usage_error(
            prog, path + ":" + std::to_string(reading.error_line) + ": " + bytes_of(reading.error));
    try {
        FromProfile from = from_profile(reading, path, first);
        std::vector<std::string> combined = std::move(from.options);
        combined.insert(combined.end(), args.begin(), args.end());
        return parse_cli_args(combined, prog, from.positional);
    } catch (const Refused &refused) {
        return usage_error(prog, refused.message);
    }
}

} // namespace tandrel::cli
