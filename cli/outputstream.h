#pragma once

#include <QByteArray>

#include <chrono>
#include <cstdio>
#include <optional>

namespace tandrel::cli {

// One of the program's output streams (standard output, standard error), written with plain
// write(2) calls on its descriptor.
//
// A reader that takes nothing (a pager held, a pipe into a program that never reads) holds the
// writer, as it should: the device is not read meanwhile, so what waits for that reader stays
// bounded. But the wait is in poll(2), beside a wake-up descriptor: Ctrl+C or SIGTERM is never
// stuck behind it. A write after the wait for room never blocks for good either: on a pipe or
// a terminal it writes at most PIPE_BUF bytes at a time, which a pipe with room takes whole;
// on a socket it does not wait at all. Files are written as they are (they always take bytes).
class OutputStream final {
public:
    // Once the run is ending (see ending()), all later writes together wait at most this long.
    static constexpr std::chrono::milliseconds ENDING_GRACE{50};

    explicit OutputStream(std::FILE *file);

    // It is a terminal (a person reads it).
    bool terminal() const { return terminal_; }
    // A descriptor whose being readable ends every wait (the interrupts' pipe); -1: none.
    void set_wake(int descriptor) { wake_ = descriptor; }
    // The run is ending on request: what cannot be written soon is dropped.
    void ending();
    // Writes all of bytes; false when some were not written: the reader is gone (what follows
    // is dropped too), the wait was woken, or the ending's grace has passed.
    bool write(const QByteArray &bytes);

private:
    enum class Kind {
        File,   // a regular file, a block device, a character device other than a terminal
        Stream, // a pipe, a FIFO, a terminal: room is awaited, then at most PIPE_BUF written
        Socket, // written without waiting, room awaited in between
    };
    using Clock = std::chrono::steady_clock;

    // Waits until the descriptor takes bytes; false when woken, past the grace, or failed.
    bool wait_for_room();
    // One write: bytes taken, or minus the error number.
    long write_once(const char *data, long size);

    const int fd_;
    Kind kind_ = Kind::Stream;
    int wake_ = -1;
    std::optional<Clock::time_point> deadline_;
    bool gone_ = false;
    bool terminal_ = false;
};

} // namespace tandrel::cli
