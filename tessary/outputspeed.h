#pragma once

#include <optional>

namespace tessary {

// The output rate (bits per second) of the terminal open on fd, as its driver set it: a
// driver that cannot make the rate asked for exactly says here which one it made. Nothing
// where the platform does not tell.
std::optional<int> output_speed(int fd);

} // namespace tessary
