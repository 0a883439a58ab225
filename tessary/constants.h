#pragma once

#include <array>

namespace tessary {

inline constexpr const char *VERSION = "0.0.5";

// Mode codes.
inline constexpr const char *TCPS = "tcps";
inline constexpr const char *UDPS = "udps";
inline constexpr const char *TCPC = "tcpc";
inline constexpr const char *UDPC = "udpc";
inline constexpr std::array<const char *, 4> MODES = {TCPS, UDPS, TCPC, UDPC};

// Receive workers: default socket read time-out (seconds) and largest single read (bytes).
inline constexpr double SOCKET_READ_TIMEOUT = 0.05;
inline constexpr int SOCKET_MAX_READ_NUM = 1024;

// What read() of a connection without a receive worker returns (21 bytes).
inline constexpr char NO_CONNECTION[] = "Error: No Connection\r";

// Console mode: a line starting with this word ends the console loop.
inline constexpr const char *EXIT_PATTERN = "exit";

} // namespace tessary
