#pragma once

#include "tessary/linestates.h"

#include <chrono>
#include <functional>
#include <optional>

namespace tessary {

// Looks at a serial port's modem lines at a steady pace and tells when they change. The
// platform tells no change by itself on every port (a wait for one cannot be woken, and not
// every driver has it), so the worker that reads the port looks at them whenever this is due.
class LineWatch final {
public:
    using Clock = std::chrono::steady_clock;
    // Often enough to show a device's handshake and a ring as they happen; a look costs one
    // call to the driver.
    static constexpr std::chrono::milliseconds LOOK_EVERY{20};

    // from: the lines as the port opened, or nothing for a port without lines (never looked
    // at).
    explicit LineWatch(std::optional<LineStates> from);

    // When the lines are to be looked at next; nothing once it has stopped.
    std::optional<Clock::time_point> next_due() const;
    // When due, looks at the lines with read; the lines when they differ from the last look.
    // A read that fails or finds no lines stops the watch (the port's reads tell when it has
    // gone).
    std::optional<LineStates> look_if_due(const std::function<std::optional<LineStates>()> &read);

private:
    std::optional<LineStates> last_;
    Clock::time_point due_;
};

} // namespace tessary
