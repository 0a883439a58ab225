#include "cli/outputstream.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandrel::cli {

OutputStream::OutputStream(std::FILE *file) : fd_(file ? ::fileno(file) : -1)
{
    struct stat info = {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0)
        return;
    terminal_ = ::isatty(fd_) == 1;
    if (S_ISSOCK(info.st_mode))
        kind_ = Kind::Socket;
    else if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)
             || (S_ISCHR(info.st_mode) && !terminal_))
        kind_ = Kind::File;
}

void OutputStream::ending()
{
    if (!deadline_)
        deadline_ = Clock::now() + ENDING_GRACE;
}

bool OutputStream::write(const QByteArray &bytes)
{
    const char *data = bytes.constData();
    long left = bytes.size();
    while (left > 0 && !gone_ && fd_ >= 0) {
        if (kind_ != Kind::File && !wait_for_room())
            return false;
        const long taken =
            write_once(data, kind_ == Kind::Stream ? std::min<long>(left, PIPE_BUF) : left);
        if (taken > 0) {
            data += taken;
            left -= taken;
        } else if (taken != -EINTR && taken != -EAGAIN && taken != -EWOULDBLOCK) {
            // A reader that has gone (a closed pipe) loses the output; the run goes on.
            gone_ = true;
        }
    }
    return left == 0;
}

bool OutputStream::wait_for_room()
{
    pollfd watched[2] = {{fd_, POLLOUT, 0}, {wake_, POLLIN, 0}};
    for (;;) {
        int wait_ms = -1;
        if (deadline_) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
            if (left.count() <= 0)
                return false;
            wait_ms = int(std::min<long long>(left.count(), INT_MAX));
        }
        const int ready = ::poll(watched, 2, wait_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || watched[1].revents != 0)
            return false;
        if (ready > 0)
            return true; // room, or a failure that the write tells
    }
}

long OutputStream::write_once(const char *data, long size)
{
    const ssize_t taken = kind_ == Kind::Socket
        ? ::send(fd_, data, size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL)
        : ::write(fd_, data, size_t(size));
    return taken >= 0 ? long(taken) : -long(errno);
}

} // namespace tandrel::cli
