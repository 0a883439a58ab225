#include "tessary/outputspeed.h"

// The kernel's own termios: only it carries any rate as a number (termios2), and its struct
// termios clashes with the C library's, so <termios.h> stays out of this file.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace tessary {

std::optional<int> output_speed(int fd)
{
#ifdef TCGETS2
    struct termios2 settings = {};
    if (::ioctl(fd, TCGETS2, &settings) != 0 || settings.c_ospeed == 0)
        return std::nullopt;
    return int(settings.c_ospeed);
#else
    (void)fd;
    return std::nullopt;
#endif
}

} // namespace tessary
