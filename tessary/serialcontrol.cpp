/*
 * Drives a terminal's modem lines and break through ioctl(2), and lets another implementation be
 * installed for ports opened later. The line and break calls sort a failure by errno: ENOTTY or
 * EINVAL gives an empty or false result, anything else raises SerialPortError with reason Gone.
 * control_for() uses the installed factory if there is one, else TerminalControl.
 */
#include "tessary/serialcontrol.h"

#include "tessary/error.h"
#include "tessary/outputspeed.h"

#include <cerrno>
#include <mutex>
#include <sys/ioctl.h>

namespace tessary {

namespace {

std::mutex g_factory_mutex;
SerialControlFactory g_factory;

// A driver without modem lines refuses their calls as calls it does not know.
bool no_such_call(int error_number) { return error_number == ENOTTY || error_number == EINVAL; }

[[noreturn]] void raise_failed(int error_number)
{
    throw SerialPortError(SerialPortError::Reason::Gone,
                          "the port went away (" + describe_errno(error_number) + ")");
}

int line_bit(ControlLine line) { return line == ControlLine::Dtr ? TIOCM_DTR : TIOCM_RTS; }

// The control lines through the terminal's ioctl(2) calls.
class TerminalControl final : public SerialControl {
public:
    // The descriptor is borrowed: it is never closed here and must stay open as long as this
    // object is used.
    explicit TerminalControl(int fd) : fd_(fd) { }

    std::optional<LineStates> read_lines() override
    {
        int bits = 0;
        if (::ioctl(fd_, TIOCMGET, &bits) != 0) {
            if (no_such_call(errno))
                return std::nullopt;
            raise_failed(errno);
        }
        LineStates states;
        states.dtr = bits & TIOCM_DTR;
        states.rts = bits & TIOCM_RTS;
        states.cts = bits & TIOCM_CTS;
        states.dsr = bits & TIOCM_DSR;
        states.dcd = bits & TIOCM_CAR;
        states.ri = bits & TIOCM_RNG;
        return states;
    }

    bool set_line(ControlLine line, bool on) override
    {
        const int bits = line_bit(line);
        // TIOCMBIS and TIOCMBIC change only the bits in the mask: raising DTR leaves RTS as it
        // was, with no read-then-write that another thread could upset.
        if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0)
            return true;
        if (no_such_call(errno))
            return false;
        raise_failed(errno);
    }

    bool set_break(bool on) override
    {
        if (::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0)
            return true;
        if (no_such_call(errno))
            return false;
        raise_failed(errno);
    }

    std::optional<int> baud_set() override { return output_speed(fd_); }

private:
    const int fd_;
};

} // namespace

std::unique_ptr<SerialControl> make_serial_control(int fd)
{
    return std::make_unique<TerminalControl>(fd);
}

SerialControlFactory set_serial_control_factory(SerialControlFactory factory)
{
    const std::lock_guard<std::mutex> lock(g_factory_mutex);
    return std::exchange(g_factory, std::move(factory));
}

std::unique_ptr<SerialControl> control_for(int fd, const QString &location)
{
    SerialControlFactory factory;
    {
        // Copied under the lock but called outside it, so a factory that itself calls
        // set_serial_control_factory() does not deadlock on this non-recursive mutex.
        const std::lock_guard<std::mutex> lock(g_factory_mutex);
        factory = g_factory;
    }
    return factory ? factory(fd, location) : make_serial_control(fd);
}

} // namespace tessary
