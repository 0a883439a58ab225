#pragma once

#include <QString>

namespace tessary {

// The longest name a file may have here: a port's lock file is named after the port.
inline constexpr int MAX_FILE_NAME = 255;

// The device a port leads to: its system location (see system_location) with every link
// followed, so that one device has one path whatever name it was given; the location as it
// is when nothing is there.
QString resolved_port_path(const QString &port);

// The name of the lock file that keeps other programs off the port at location (the
// convention of UUCP lock files that serial programs share: "LCK..ttyUSB0").
QString lock_file_name(const QString &location);

// Whether that name is one a file may have.
bool lock_file_name_fits(const QString &location);

} // namespace tessary
