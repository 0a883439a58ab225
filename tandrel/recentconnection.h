#pragma once

#include "tessary/serialsettings.h"

#include <QString>

#include <optional>

namespace tandrel {

// How many connections File, Recent Connections keeps.
inline constexpr int MAX_RECENT_CONNECTIONS = 10;

// A connection as the panels held it at a Connect: the ids of the mode and line-ending
// buttons and the four fields as typed; or, for a serial port, the port's settings and the
// line ending.
struct RecentConnection {
    int mode = 0;
    QString local_host;
    QString local_port;
    QString remote_host;
    QString remote_port;
    int eol = 0;
    // A serial port, opened instead of the mode's connection.
    std::optional<tessary::SerialSettings> serial;

    // The same connection: the same mode and the same fields where the mode uses them (a
    // client its remote endpoint, a server its local one, a UDP server with a fixed peer that
    // peer too); or the same serial port, whatever its settings. The line ending is how it was
    // used, not where it went.
    bool same_connection(const RecentConnection &other) const;
    // "TCP Client to 10.0.0.5:8234, CRLF", "UDP Server on 0.0.0.0:8000 to 10.0.0.5:9000, CR",
    // "Serial Port /dev/ttyUSB0 at 115200 8N1, LF".
    QString label() const;
};

bool operator==(const RecentConnection &a, const RecentConnection &b);

} // namespace tandrel
