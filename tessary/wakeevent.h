#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <optional>

namespace tessary {

// A wake-up for a thread that waits in poll(2): one thread waits on it (beside a descriptor,
// see wait_readable), any thread signals it. Signals do not count: one or many before the
// wait wake it once.
class WakeEvent final {
public:
    // Throws SocketError when the platform has no descriptor left.
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent &) = delete;
    WakeEvent &operator=(const WakeEvent &) = delete;

    void signal();
    // Takes back a signal; false when none was pending.
    bool clear();
    // Waits until signalled (the signal stays set) or timeout passes (nullopt: no limit);
    // true when signalled.
    bool wait(std::optional<std::chrono::nanoseconds> timeout) const;
    int descriptor() const { return fd_; }

private:
    const int fd_;
};

// What ended a wait of wait_readable(); several may hold.
struct WaitResult {
    bool readable = false;      // the descriptor has something: data, a client, an end or a failure
    bool woken = false;         // the wake-up was signalled (and is still set)
    bool also_readable = false; // the other descriptor waited on has something
    bool hung_up = false;       // the descriptor reports a hang-up or an error (also readable)
};

// Waits in poll(2) until fd is readable, wake (if given) is signalled, or timeout passes
// (nullopt: no limit). also: a second descriptor to wait on, or -1.
WaitResult wait_readable(int fd, const WakeEvent *wake,
                         std::optional<std::chrono::nanoseconds> timeout, int also = -1);

// How a write of many bytes ended.
enum class WriteEnd {
    Complete,  // every byte was taken
    Stalled,   // none was taken for the stall limit: the rest was not written
    Cancelled, // cancel was signalled while it waited for room: the rest was not written
};

// Writes size bytes on fd, one call of write_now at a time (it writes from the given offset
// without waiting and returns how many bytes were taken, or minus the error number), looping
// over partial writes and waiting in poll(2) for room in between, as long as the other side
// keeps taking bytes: it gives up only when none went for stall_limit (negative: no bound),
// or when cancel (if given) is signalled (it stays signalled). A failed call other than
// EINTR or EAGAIN is handed to fail, which throws. still_open is called before the first call
// and after every wait, and throws once fd must no longer be used. sent counts the bytes taken
// so far, also when a failure is raised part way. At least one call is made: an empty
// datagram is still a datagram.
//
// Progress is the device taking bytes, not only the descriptor taking more: the platform may
// say there is room only once a large part of its buffer has drained, which a slow device
// takes longer than the stall limit to do. So, while it waits, it looks a few times per stall
// limit at unsent (the bytes written but not yet taken by the device, or nothing where the
// platform does not tell): a queue that shrank is progress. At each look it also tries to
// write again, since room may have come without a word.
WriteEnd write_all(int fd, qsizetype size, qsizetype &sent, const WakeEvent *cancel,
                   std::chrono::nanoseconds stall_limit,
                   const std::function<qsizetype(qsizetype offset)> &write_now,
                   const std::function<void(int error_number)> &fail,
                   const std::function<void()> &still_open,
                   const std::function<std::optional<qsizetype>()> &unsent);

} // namespace tessary
