/*
 * Maps each Mode to its code and back, and tells servers from clients and streams from datagrams;
 * parse_mode searches through mode_code, so both directions agree.
 */
#include "tessary/mode.h"

#include "tessary/constants.h"

namespace tessary {

const char *mode_code(Mode mode)
{
    switch (mode) {
    case Mode::TcpClient:
        return TCPC;
    case Mode::TcpServer:
        return TCPS;
    case Mode::UdpClient:
        return UDPC;
    case Mode::UdpServer:
        return UDPS;
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return TCPC;
}

std::optional<Mode> parse_mode(const QString &code)
{
    for (const Mode mode : {Mode::TcpClient, Mode::TcpServer, Mode::UdpClient, Mode::UdpServer})
        if (code == QLatin1String(mode_code(mode)))
            return mode;
    return std::nullopt;
}

bool is_server(Mode mode) { return mode == Mode::TcpServer || mode == Mode::UdpServer; }

bool is_stream(Mode mode) { return mode == Mode::TcpClient || mode == Mode::TcpServer; }

} // namespace tessary
