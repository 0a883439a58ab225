#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tandrel {

// Makes a write to a pipe or socket whose reader has gone fail with EPIPE instead of ending
// the process: standard output may be a pipe that was closed (tandrel | head -1). The
// sockets already send with MSG_NOSIGNAL; this covers everything else.
void ignore_broken_pipe_signal();

// Why the window cannot be shown, or nothing when it can or when Qt is left to find out.
// argv is the full argument list as given; Qt's -platform and -display options and the
// QT_QPA_PLATFORM and DISPLAY variables are read as Qt reads them. Only the X11 platform
// (Qt's default here) is checked, by connecting to its display once; other platforms
// report their own problems.
std::optional<std::string> missing_display(const std::vector<std::string> &argv);

} // namespace tandrel
