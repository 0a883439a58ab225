/*
 * Lets a thread sleep in poll(2) until a descriptor is ready or another thread wakes it, and
 * carries a long write through partial writes. The wake-up is an eventfd counter: signal() adds
 * one, which keeps the descriptor readable until clear() reads the counter back to zero. The waits
 * only look at it, so a signal also ends later waits until clear() is called. A timeout becomes a
 * steady-clock deadline once, and each poll gets the time left, so interruptions do not lengthen a
 * wait. write_all moves its deadline on as bytes are taken.
 */
#include "tessary/wakeevent.h"

#include "tessary/error.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tessary {

namespace {

using Clock = std::chrono::steady_clock;

int make_event_descriptor()
{
    // Non-blocking, so that clear() returns false on a zero counter instead of sleeping in read.
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        raise_socket_error(errno);
    return fd;
}

// Milliseconds for poll(2) until deadline, rounded up so a wait never ends early (then a
// poll that times out means the deadline has passed); -1 without a deadline, 0 once it has
// passed (one look without waiting).
int poll_wait_ms(const std::optional<Clock::time_point> &deadline)
{
    if (!deadline)
        return -1;
    const auto left = *deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    // With 1.2 ms left this gives 2; rounding down to 1 would wake early, and the last fraction of
    // a millisecond would be spent spinning on polls of 0.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // A wait beyond INT_MAX ms (about 24 days) is cut short here; the callers check the deadline
    // after a timeout and poll again.
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

bool passed(const std::optional<Clock::time_point> &deadline)
{
    return deadline && Clock::now() >= *deadline;
}

std::optional<Clock::time_point>
deadline_after(const std::optional<std::chrono::nanoseconds> &timeout)
{
    if (!timeout)
        return std::nullopt;
    return Clock::now() + std::chrono::ceil<Clock::duration>(*timeout);
}

enum class Room { Ready, Cancelled, TimedOut };

// Waits until fd can take more bytes, or reports an error that the next write raises.
Room wait_writable(int fd, const std::optional<Clock::time_point> &deadline,
                   const WakeEvent *cancel, const std::function<void()> &still_open)
{
    for (;;) {
        // Checked before polling, so a stall limit of zero gives up at the first full buffer
        // without looking for room or at cancel.
        if (passed(deadline))
            return Room::TimedOut;
        pollfd ready[2] = {{fd, POLLOUT, 0}, {cancel ? cancel->descriptor() : -1, POLLIN, 0}};
        const int result = ::poll(ready, cancel ? 2 : 1, poll_wait_ms(deadline));
        // Looked at before fd, so cancellation wins when both are ready.
        if (result > 0 && cancel && ready[1].revents != 0)
            return Room::Cancelled;
        if (result > 0)
            return Room::Ready;
        if (result < 0 && errno != EINTR)
            raise_socket_error(errno);
        still_open();
    }
}

} // namespace

WakeEvent::WakeEvent() : fd_(make_event_descriptor()) { }

WakeEvent::~WakeEvent() { ::close(fd_); }

void WakeEvent::signal()
{
    const uint64_t one = 1;
    // EAGAIN only at a count near 2^64: it is signalled then anyway.
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool WakeEvent::clear()
{
    uint64_t count = 0;
    for (;;) {
        // One read takes the whole count: after three signals the first clear() returns true and
        // the next false.
        if (::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count))
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool WakeEvent::wait(std::optional<std::chrono::nanoseconds> timeout) const
{
    const auto deadline = deadline_after(timeout);
    for (;;) {
        pollfd ready{fd_, POLLIN, 0};
        const int result = ::poll(&ready, 1, poll_wait_ms(deadline));
        if (result < 0 && errno != EINTR)
            raise_socket_error(errno);
        if (result > 0)
            return true;
        if (result == 0 && passed(deadline))
            return false;
    }
}

WaitResult wait_readable(int fd, const WakeEvent *wake,
                         std::optional<std::chrono::nanoseconds> timeout, int also)
{
    const auto deadline = deadline_after(timeout);
    for (;;) {
        // A negative descriptor is left out by poll(2).
        pollfd ready[3] = {
            {fd, POLLIN, 0}, {wake ? wake->descriptor() : -1, POLLIN, 0}, {also, POLLIN, 0}};
        const int result = ::poll(ready, 3, poll_wait_ms(deadline));
        if (result < 0 && errno != EINTR)
            raise_socket_error(errno);
        if (result > 0) {
            WaitResult ended;
            ended.readable = ready[0].revents != 0;
            // poll(2) reports these conditions without being asked for them, so a hang-up ends the
            // wait even when no data is there.
            ended.hung_up = (ready[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
            ended.woken = ready[1].revents != 0;
            ended.also_readable = ready[2].revents != 0;
            return ended;
        }
        if (result == 0 && passed(deadline))
            return {};
    }
}

WriteEnd write_all(int fd, qsizetype size, qsizetype &sent, const WakeEvent *cancel,
                   std::chrono::nanoseconds stall_limit,
                   const std::function<qsizetype(qsizetype offset)> &write_now,
                   const std::function<void(int error_number)> &fail,
                   const std::function<void()> &still_open)
{
    still_open();
    sent = 0;
    const bool bounded = stall_limit >= std::chrono::nanoseconds::zero();
    const auto stall_deadline = [&]() -> std::optional<Clock::time_point> {
        if (!bounded)
            return std::nullopt;
        return Clock::now() + std::chrono::ceil<Clock::duration>(stall_limit);
    };
    std::optional<Clock::time_point> deadline = stall_deadline();
    for (;;) {
        const qsizetype taken = write_now(sent);
        if (taken >= 0) {
            sent += taken;
            // With size 0 the first call returns 0 and this ends the loop. With size 10 and 4
            // bytes taken, the next call starts at offset 4.
            if (sent >= size)
                return WriteEnd::Complete;
            // Progress: the other side takes bytes, however slowly. The bound counts from here.
            deadline = stall_deadline();
            continue;
        }
        if (taken != -EINTR && taken != -EAGAIN && taken != -EWOULDBLOCK)
            fail(static_cast<int>(-taken));
        // An interrupted call says nothing about room, so it is retried without waiting and the
        // stall deadline stays where it was.
        if (taken != -EINTR) {
            switch (wait_writable(fd, deadline, cancel, still_open)) {
            case Room::Ready:
                break;
            case Room::Cancelled:
                return WriteEnd::Cancelled;
            case Room::TimedOut:
                return WriteEnd::Stalled;
            }
        }
        // The wait may have been long, so the owner is asked again before fd is written to.
        still_open();
    }
}

} // namespace tessary
