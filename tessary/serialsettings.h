#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tessary {

// How a serial port is opened: the port (a path such as /dev/ttyUSB0, or a name such as
// ttyUSB0 that the platform finds under /dev), the bit rate, the character format and flow
// control. Read once where the operator gave it (the serial port dialog, the command line) and
// carried as it is.
struct SerialSettings {
    enum class Parity { None, Even, Odd, Space, Mark };
    enum class Flow { None, RtsCts, XonXoff };
    // Where DTR or RTS stands once the port is open: as the driver leaves it (on Linux: on),
    // or set on or off at once.
    enum class LineAtOpen { AsDriver, On, Off };

    static constexpr int DEFAULT_BAUD = 115200;
    // The fastest serial bridges on a bench (high-speed USB UARTs) run at 12 Mbit/s.
    static constexpr int MAX_BAUD = 12000000;

    QString port;
    int baud = DEFAULT_BAUD;
    int data_bits = 8; // 5 to 8
    Parity parity = Parity::None;
    int stop_bits = 1; // 1 or 2
    Flow flow = Flow::None;
    LineAtOpen dtr = LineAtOpen::AsDriver;
    // Under RTS/CTS flow control RTS is the driver's, whatever this says.
    LineAtOpen rts = LineAtOpen::AsDriver;
};

bool operator==(const SerialSettings &a, const SerialSettings &b);
inline bool operator!=(const SerialSettings &a, const SerialSettings &b) { return !(a == b); }

// The bit rates a device on a bench commonly uses, slowest first: what a choice offers
// besides a rate typed in.
QList<int> common_baud_rates();

// A bit rate as typed: decimal digits alone (blanks around them allowed), 1 to MAX_BAUD.
std::optional<int> read_baud(const QString &text);

// The character format in its usual short form, "8N1": data bits, the parity's letter, stop
// bits.
QString framing_text(const SerialSettings &settings);
// Reads that form into settings (data bits, parity, stop bits; the rest is left alone): 5 to 8
// data bits, parity N, E, O, S or M in either letter case, 1 or 2 stop bits. False, leaving
// settings as they were, for anything else.
bool read_framing(const QString &text, SerialSettings &settings);

// "none", "rtscts", "xonxoff": the flow control's word, as the command line and the settings
// file write it.
QString flow_word(SerialSettings::Flow flow);
std::optional<SerialSettings::Flow> read_flow(const QString &word);

// "driver", "on", "off": where a line stands at open, as the settings file writes it.
QString line_at_open_word(SerialSettings::LineAtOpen line);
std::optional<SerialSettings::LineAtOpen> read_line_at_open(const QString &word);

// How the settings read beside the port: "115200 8N1", with the flow control when there is
// one ("115200 8N1, RTS/CTS").
QString settings_text(const SerialSettings &settings);

// The path the platform opens for a port as given: a path as it is, a bare name under /dev.
QString system_location(const QString &port);

} // namespace tessary
