#pragma once

#include <QString>

#include <optional>

namespace tessary {

// The four ways of opening a connection, each with its code (constants.h): "tcpc", "tcps",
// "udpc", "udps". Codes are read at the edge (parse_mode) and the mode carried as this.
enum class Mode { TcpClient, TcpServer, UdpClient, UdpServer };

const char *mode_code(Mode mode);
// The mode whose code is exactly code (letter case included), or nothing.
std::optional<Mode> parse_mode(const QString &code);
// A server waits for its peer (a client, or a first datagram); a client goes to it.
bool is_server(Mode mode);
// TCP: a byte stream, rather than datagrams.
bool is_stream(Mode mode);

} // namespace tessary
