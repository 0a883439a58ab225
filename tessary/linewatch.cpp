/*
 * Keeps the last lines seen and the time of the next look; an empty last_ means the watch has
 * stopped for good.
 */
#include "tessary/linewatch.h"

#include "tessary/error.h"

namespace tessary {

LineWatch::LineWatch(std::optional<LineStates> from) : last_(from), due_(Clock::now() + LOOK_EVERY)
{
}

std::optional<LineWatch::Clock::time_point> LineWatch::next_due() const
{
    if (!last_)
        return std::nullopt;
    return due_;
}

std::optional<LineStates>
LineWatch::look_if_due(const std::function<std::optional<LineStates>()> &read)
{
    const Clock::time_point now = Clock::now();
    if (!last_ || now < due_)
        return std::nullopt;
    // Counted from now, not from the old due time: a look due at 20 ms but made at 70 puts the
    // next at 90, with no catching up.
    due_ = now + LOOK_EVERY;
    std::optional<LineStates> lines;
    try {
        lines = read();
    } catch (const SerialPortError &) {
    }
    if (!lines) {
        last_.reset();
        return std::nullopt;
    }
    if (*lines == *last_)
        return std::nullopt;
    last_ = lines;
    return lines;
}

} // namespace tessary
