#pragma once

#include "session/transcript.h"

#include "tessary/linestates.h"

#include <QMetaType>
#include <QString>

namespace tandrel {

// What became of something done to a serial port's control lines.
enum class ControlVerdict {
    Done,
    NotConnected,    // no connection
    StillConnecting, // the port is still being opened
    NotSerial,       // a network connection has no control lines
    NoLines,         // the port has no modem control lines (a pseudo-terminal, some adapters)
    DriverDrives,    // RTS under RTS/CTS flow control is the driver's
    Cancelled,       // given up by a Disconnect or close (a pulse or break ended at once)
    PortGone,        // the port went away
    QueueFull,       // too many sends wait already
    Failed,          // it raised a failure (reported as such)
};

struct ControlReport {
    quint64 id = 0;
    SendOrigin origin = SendOrigin::Operator;
    tessary::LineAction action;
    ControlVerdict verdict = ControlVerdict::Done;
    qint64 time_ms = 0; // wall clock, when it began; 0 when it never reached the port
};

// Why it was not done, in a few words ("the port has no control lines"), as both faces say it.
QString control_verdict_text(ControlVerdict verdict);

} // namespace tandrel

Q_DECLARE_METATYPE(tandrel::ControlReport)
