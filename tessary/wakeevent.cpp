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

// The stall limit of a write: a deadline that every sign of progress moves on, and the looks
// at the device's queue in between.
class StallWatch final {
public:
    // Looks per stall limit, at most this far apart.
    static constexpr int LOOKS_PER_LIMIT = 4;
    static constexpr std::chrono::milliseconds MOST_BETWEEN_LOOKS{100};

    StallWatch(std::chrono::nanoseconds limit,
               const std::function<std::optional<qsizetype>()> &unsent)
        : limit_(limit),
          unsent_(unsent)
    {
        if (limit_ >= std::chrono::nanoseconds::zero()) {
            between_looks_ = std::clamp<Clock::duration>(
                std::chrono::ceil<Clock::duration>(limit_ / LOOKS_PER_LIMIT),
                std::chrono::milliseconds(1), MOST_BETWEEN_LOOKS);
            moved();
        }
    }

    // The device took bytes.
    void moved()
    {
        if (limit_ < std::chrono::nanoseconds::zero())
            return;
        const Clock::time_point now = Clock::now();
        deadline_ = now + std::chrono::ceil<Clock::duration>(limit_);
        next_look_ = now + between_looks_;
        // What the write just added is in the queue now: the next look starts counting.
        queued_.reset();
    }
    bool stalled() const { return passed(deadline_); }
    // The deadline or the next look, whichever comes first; nothing without a bound.
    std::optional<Clock::time_point> wake_at() const
    {
        if (!deadline_)
            return std::nullopt;
        return std::min(*deadline_, next_look_);
    }
    bool look_due() const { return deadline_ && Clock::now() >= next_look_; }
    // A queue shorter than at the last look is progress.
    void look()
    {
        next_look_ = Clock::now() + between_looks_;
        const std::optional<qsizetype> now = unsent_ ? unsent_() : std::nullopt;
        const bool shrank = now && queued_ && *now < *queued_;
        queued_ = now;
        if (shrank)
            deadline_ = Clock::now() + std::chrono::ceil<Clock::duration>(limit_);
    }

private:
    const std::chrono::nanoseconds limit_;
    const std::function<std::optional<qsizetype>()> &unsent_;
    Clock::duration between_looks_{};
    std::optional<Clock::time_point> deadline_;
    Clock::time_point next_look_{};
    std::optional<qsizetype> queued_;
};

enum class Room {
    Ready, // the descriptor says it takes more
    Look,  // a look at the queue is done: worth trying to write
    Cancelled,
    TimedOut,
};

// Waits until fd can take more bytes (or reports an error that the next write raises), or
// until the watch's next look.
Room wait_writable(int fd, StallWatch &watch, const WakeEvent *cancel,
                   const std::function<void()> &still_open)
{
    for (;;) {
        if (watch.stalled())
            return Room::TimedOut;
        pollfd ready[2] = {{fd, POLLOUT, 0}, {cancel ? cancel->descriptor() : -1, POLLIN, 0}};
        const int result = ::poll(ready, cancel ? 2 : 1, poll_wait_ms(watch.wake_at()));
        if (result > 0 && cancel && ready[1].revents != 0)
            return Room::Cancelled;
        if (result > 0)
            return Room::Ready;
        if (result < 0 && errno != EINTR)
            raise_socket_error(errno);
        still_open();
        if (watch.look_due()) {
            watch.look();
            if (!watch.stalled())
                return Room::Look;
        }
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
                   const std::function<void()> &still_open,
                   const std::function<std::optional<qsizetype>()> &unsent)
{
    still_open();
    sent = 0;
    StallWatch watch(stall_limit, unsent);
    for (;;) {
        const qsizetype taken = write_now(sent);
        if (taken > 0 || (taken == 0 && size == 0)) {
            sent += taken;
            if (sent >= size)
                return WriteEnd::Complete;
            watch.moved();
            continue;
        }
        if (taken < 0 && taken != -EINTR && taken != -EAGAIN && taken != -EWOULDBLOCK)
            fail(static_cast<int>(-taken));
        if (taken != -EINTR) {
            switch (wait_writable(fd, watch, cancel, still_open)) {
            case Room::Ready:
            case Room::Look:
                break;
            case Room::Cancelled:
                return WriteEnd::Cancelled;
            case Room::TimedOut:
                return WriteEnd::Stalled;
            }
        }
        still_open();
    }
}

} // namespace tessary
