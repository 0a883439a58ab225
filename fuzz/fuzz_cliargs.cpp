// The command-line parser of tandrel-cli. The input is the argument list, arguments separated
// by NUL bytes (which no real argument can hold); an empty input is the empty list. The parser
// must answer with a run or with status 0 or 2 and its text on the right stream, and options
// it accepts, printed back as arguments, must parse to the same options.

#include "cli/cliargs.h"
#include "fuzz_check.h"
#include "tandrel/version.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

const std::string PROG = "tandrel-cli";

using fuzz::arguments;
using fuzz::starts_with;

void check_target(const tandrel::cli::CliOptions &options)
{
    using tandrel::cli::Mode;
    if (options.mode != Mode::Serial) {
        FUZZ_CHECK(options.endpoint.port >= 1 && options.endpoint.port <= 65535);
        FUZZ_CHECK(!options.endpoint.host.empty());
        FUZZ_CHECK(options.serial == tandrel::cli::SerialOptions());
        return;
    }
    const tandrel::cli::SerialOptions &serial = options.serial;
    FUZZ_CHECK(!serial.port.empty());
    FUZZ_CHECK(options.endpoint == tandrel::cli::HostPort());
    FUZZ_CHECK(serial.baud >= 1 && serial.baud <= tandrel::cli::MAX_BAUD);
    FUZZ_CHECK(serial.data_bits >= 5 && serial.data_bits <= 8);
    FUZZ_CHECK(serial.stop_bits == 1 || serial.stop_bits == 2);
}

void check_options(const tandrel::cli::CliOptions &options)
{
    using tandrel::cli::Mode;
    using tandrel::cli::ScriptStep;
    check_target(options);
    FUZZ_CHECK(options.timeout_ms >= 1 && options.timeout_ms <= tandrel::cli::MAX_SECONDS * 1000);
    FUZZ_CHECK(!options.local || options.mode == Mode::UdpClient);
    FUZZ_CHECK(!options.peer || options.mode == Mode::UdpServer);
    FUZZ_CHECK(!options.keep_open || tandrel::cli::is_server(options.mode));
    FUZZ_CHECK(options.scripted() || (!options.repeat && !options.interval_ms));
    FUZZ_CHECK(!options.scripted() || !options.linger_ms);
    // Kept open, a listener serves until interrupted: no script, no linger.
    FUZZ_CHECK(!options.keep_open || (!options.scripted() && !options.linger_ms));
    // Raw bytes take no script, line ending, escapes or layout.
    FUZZ_CHECK(!options.raw
               || (!options.scripted() && options.eol == tandrel::cli::Eol::Lf && !options.escapes
                   && !options.hex && !options.timestamps && !options.show_sent && !options.json));
    for (const ScriptStep &step : options.steps) {
        // Without escapes a text goes out exactly as given.
        if (step.kind == ScriptStep::Kind::Send && !options.escapes)
            FUZZ_CHECK(step.bytes == QByteArray(step.argument.data(), int(step.argument.size())));
        if (step.kind == ScriptStep::Kind::Expect)
            FUZZ_CHECK(step.bytes.isEmpty());
    }
}

void check(const std::vector<std::string> &args)
{
    using Action = tandrel::cli::CliParseResult::Action;
    const tandrel::cli::CliParseResult result = tandrel::cli::parse_cli_args(args, PROG);
    if (result.action == Action::Run) {
        FUZZ_CHECK(result.status == 0);
        FUZZ_CHECK(result.out_text.empty() && result.err_text.empty());
        check_options(result.options);
        const tandrel::cli::CliParseResult again =
            tandrel::cli::parse_cli_args(tandrel::cli::to_arguments(result.options), PROG);
        FUZZ_CHECK(again.action == Action::Run);
        FUZZ_CHECK(again.options == result.options);
        return;
    }
    FUZZ_CHECK(result.status == 0 || result.status == 2);
    if (result.status == 0) {
        FUZZ_CHECK(result.err_text.empty());
        FUZZ_CHECK(result.out_text == tandrel::cli::cli_help_text(PROG)
                   || result.out_text == std::string(TANDREL_VERSION) + "\n");
    } else {
        FUZZ_CHECK(result.out_text.empty());
        FUZZ_CHECK(
            starts_with(result.err_text, tandrel::cli::cli_usage_text(PROG) + PROG + ": error: "));
        FUZZ_CHECK(result.err_text.back() == '\n');
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    check(arguments(reinterpret_cast<const char *>(data), size));
    return 0;
}
