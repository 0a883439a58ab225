#pragma once

#include "tessary/portidentity.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace tessary {

// The two lines a terminal drives towards the device.
enum class ControlLine { Dtr, Rts };

// The modem lines of a serial port as the port reports them: the two it drives and the four
// the device drives.
struct LineStates {
    bool dtr = false;
    bool rts = false;
    bool cts = false;
    bool dsr = false;
    bool dcd = false;
    bool ri = false;

    bool line(ControlLine which) const { return which == ControlLine::Dtr ? dtr : rts; }
};

bool operator==(const LineStates &a, const LineStates &b);
inline bool operator!=(const LineStates &a, const LineStates &b) { return !(a == b); }

// "DTR", "RTS".
QString line_name(ControlLine line);

// The lines the device drives that differ between before and after, each as "CTS on" or
// "DCD off", in the order CTS, DSR, DCD, RI.
QStringList input_changes(const LineStates &before, const LineStates &after);

// Something done to a port's control lines, in order with the sends around it.
struct LineAction {
    enum class Kind {
        Set,   // line goes on or off and stays so
        Pulse, // line goes to the other state for length, then back
        Break, // the port sends a break for length
    };
    Kind kind = Kind::Set;
    ControlLine line = ControlLine::Dtr; // Set and Pulse
    bool on = true;                      // Set
    std::chrono::milliseconds length{0}; // Pulse and Break
};

bool operator==(const LineAction &a, const LineAction &b);

// The longest pulse or break a port is held in.
inline constexpr std::chrono::milliseconds MAX_LINE_ACTION_LENGTH{60000};

// "DTR off", "RTS on", "DTR pulsed for 100 ms", "break for 250 ms".
QString action_text(const LineAction &action);

// What became of a LineAction.
enum class ControlOutcome {
    Done,
    NotSerial,    // the connection has no control lines of its own (a network one)
    NoLines,      // the port has no modem control lines (a pseudo-terminal, some adapters)
    DriverDrives, // RTS under RTS/CTS flow control is the driver's
    Cancelled,    // given up (a Disconnect); a pulsed line or a break was ended at once
    Gone,         // the port went away
};

// How an open serial port stands, beside its data: the rate it runs at, its lines, and what
// it is.
struct PortStatus {
    int baud_asked = 0;
    // The rate the driver set, read back from the port; nothing where it does not tell.
    std::optional<int> baud_set;
    // The port has modem control lines; lines tells their states when it has.
    bool has_lines = false;
    LineStates lines;
    // The device the port is, as the platform describes it; the path opened otherwise.
    PortIdentity identity;

    // The driver took another rate than the one asked for.
    bool rate_differs() const { return baud_set && *baud_set != baud_asked; }
};

bool operator==(const PortStatus &a, const PortStatus &b);
inline bool operator!=(const PortStatus &a, const PortStatus &b) { return !(a == b); }

} // namespace tessary

Q_DECLARE_METATYPE(tessary::LineStates)
Q_DECLARE_METATYPE(tessary::PortStatus)
