#pragma once

#include "tessary/linestates.h"

#include <functional>
#include <memory>
#include <optional>

namespace tessary {

// What a serial port offers beside its data: its modem control lines, a break, and the rate
// its driver set. The port's own descriptor carries them; a test stands a fake of its own in
// (set_serial_control_factory), so that what a terminal does to the lines can be seen without
// an adapter.
//
// Called from several threads at once (the lines are read by the receive worker, set by the
// sender): each call stands alone. A call never waits on the device beyond what the driver
// takes to carry it out.
class SerialControl {
public:
    virtual ~SerialControl() = default;

    // The lines as the port has them now; nothing when the port has none (a pseudo-terminal,
    // some adapters). Raises SerialPortError (Gone) when the port fails to tell.
    virtual std::optional<LineStates> read_lines() = 0;
    // False when the port has no such line; raises as read_lines().
    virtual bool set_line(ControlLine line, bool on) = 0;
    // Starts or ends a break (the line held at space); false when the port cannot.
    virtual bool set_break(bool on) = 0;
    // The rate the driver set, read back from the port; nothing where it does not tell.
    virtual std::optional<int> baud_set() = 0;
};

// The platform's control of the port open on fd.
std::unique_ptr<SerialControl> make_serial_control(int fd);

// Only for tests: the serial ports opened from now are controlled by what factory makes for
// each (given the port's descriptor and its resolved location); an empty one puts the
// platform's back. Returns the one it replaces.
using SerialControlFactory =
    std::function<std::unique_ptr<SerialControl>(int fd, const QString &location)>;
SerialControlFactory set_serial_control_factory(SerialControlFactory factory);

// The control of a port just opened: the test's when one is installed, else the platform's.
std::unique_ptr<SerialControl> control_for(int fd, const QString &location);

} // namespace tessary
