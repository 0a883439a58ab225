#pragma once

#include "session/sessionsettings.h"

#include "tessary/socket.h"

#include <QString>

#include <optional>

// How a connection and its peers are named wherever the tool speaks of them: the status bar,
// the notes in the transcript, the command line's words.
namespace tandrel {

// "127.0.0.1:5000"; empty for nothing.
QString peer_text(const tessary::PeerAddress &peer);
QString peer_text(const std::optional<tessary::PeerAddress> &peer);
// A TCP server's client: "client 127.0.0.1:40112"; "a client" where it went before it was
// accepted, its address with it.
QString client_text(const tessary::PeerAddress &peer);
QString client_text(const std::optional<tessary::PeerAddress> &peer);

// The mode's label ("TCP Client") or "Serial Port".
QString connection_label(const SessionSettings &settings);
// "to 127.0.0.1:5000" for a client, "on 0.0.0.0:8000" for a server, "/dev/ttyUSB0 at 115200 8N1"
// for a serial port.
QString connection_where(const SessionSettings &settings);
// "/dev/ttyUSB0 at 115200 8N1"
QString serial_where(const tessary::SerialSettings &settings);

} // namespace tandrel
