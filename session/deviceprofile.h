#pragma once

#include "tessary/serialsettings.h"

#include <QString>
#include <QStringList>

#include <array>
#include <map>
#include <optional>

// A bench set-up, in two sections of the answers file beside its answers and commands, so that
// one file a person writes serves both:
//
//     [connection]
//     mode<TAB>tcp
//     remote<TAB>192.168.1.100:8234
//     line ending<TAB>crlf
//     reconnect<TAB>on
//     [view]
//     timestamps<TAB>on
//     scrollback<TAB>2000
//
// A key and its value a line, separated by one TAB. [connection]: mode (tcp, tcp-listen, udp,
// udp-listen or serial, the command line's words), local and remote (HOST:PORT as the panels
// hold them, either part may be empty), for a serial port port, baud, framing (8N1) and flow
// (none, rtscts, xonxoff), line ending (cr, lf, crlf, none) and reconnect (on, off). [view]:
// timestamps, show sent data, control characters, hex (on, off) and scrollback (lines kept).
// Every key may be left out (what it sets stays as it is) and none may come twice.
namespace tandrel {

enum class ProfileMode { TcpClient, TcpServer, UdpClient, UdpServer, Serial };

// In the order of ProfileMode.
inline constexpr std::array<const char *, 5> PROFILE_MODES = {"tcp", "tcp-listen", "udp",
                                                              "udp-listen", "serial"};
// The most lines a scrollback may ask for.
inline constexpr int MAX_PROFILE_SCROLLBACK = 100000;

struct DeviceProfile {
    // [connection]
    std::optional<ProfileMode> mode;
    std::optional<QString> local;  // "HOST:PORT" as typed
    std::optional<QString> remote; // the same
    std::optional<QString> port;   // a serial port's path
    std::optional<int> baud;
    std::optional<QString> framing; // "8N1"
    std::optional<tessary::SerialSettings::Flow> flow;
    std::optional<QString> line_ending; // its characters: "\r\n", "" for none
    std::optional<bool> reconnect;
    // [view]
    std::optional<bool> timestamps;
    std::optional<bool> show_sent;
    std::optional<bool> control_characters;
    std::optional<bool> hex;
    std::optional<int> scrollback;

    bool empty() const;
    // Mode serial: the port's settings, the defaults where the profile says nothing.
    std::optional<tessary::SerialSettings> serial() const;
};

bool operator==(const DeviceProfile &a, const DeviceProfile &b);
inline bool operator!=(const DeviceProfile &a, const DeviceProfile &b) { return !(a == b); }

// "HOST:PORT" split at its last colon; nothing without one.
std::optional<std::pair<QString, QString>> split_endpoint(const QString &text);

// Reads the lines of the two sections into a profile, remembering where each key was, so that
// keys that do not go together are found once all are read.
class ProfileReader final {
public:
    static inline const QString CONNECTION_SECTION = QStringLiteral("[connection]");
    static inline const QString VIEW_SECTION = QStringLiteral("[view]");

    // One line of [connection] or [view], split at its TABs: why it is malformed, or an empty
    // text.
    QString read_connection(const QStringList &fields, int line);
    QString read_view(const QStringList &fields, int line);
    // Once every line is read: the line that does not go with the others and why, or nothing.
    std::optional<std::pair<int, QString>> problem() const;

    const DeviceProfile &profile() const { return profile_; }

private:
    bool first_time(const QString &key, int line);

    DeviceProfile profile_;
    std::map<QString, int> lines_; // where each key was read
};

// The two sections for the profile (only the keys it sets), or an empty text for an empty one.
QString format_profile(const DeviceProfile &profile);

} // namespace tandrel
