#pragma once

#include "tessary/clientid.h"
#include "tessary/socket.h"

#include <QByteArray>
#include <QVector>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tessary {

// Where a line starts inside a received piece, and when its first byte was read.
struct LineStart {
    int offset = 0;     // the line's first byte in the piece; never 0 (the piece's own time)
    qint64 time_ms = 0; // wall clock, ms since the epoch
};

// A stretch of received bytes as it was handed over: one burst of a stream (or part of one),
// or one datagram, with when it came and, for a datagram, who sent it.
struct ReceivedPiece {
    QByteArray bytes;
    // Wall clock (ms since the epoch) when the line that holds its first byte began: when its
    // first byte was read, unless it continues a line that an earlier piece began.
    qint64 time_ms = 0;
    std::optional<PeerAddress> from; // datagrams: the sender; empty for streams
    bool continues = false;          // continues the burst of the piece before it (that one was
                                     // handed over at a bound or a line end, or partly taken)
    // Streams: each further line that starts in it, in order (a line starts after LF, or
    // after a CR that no LF follows). Lines of a datagram share the datagram's time.
    QVector<LineStart> line_starts;
    // Datagrams: how many were lost just before this one (dropped by the platform for want of
    // room, or by the receive worker while the queue was full).
    qint64 dropped_before = 0;
    // A TCP server's: the number of the client it came from.
    ClientId client = ANY_CLIENT;
};

// The time of the line that holds byte `at` of piece.
qint64 line_time_at(const ReceivedPiece &piece, int at);
// Cuts piece at byte `at` (0 < at < size): piece keeps what comes before, and the rest is
// returned, marked as continuing it, with the time of the line its first byte belongs to.
ReceivedPiece split_piece(ReceivedPiece &piece, int at);

// Received bytes, first in first out, without bound of its own; safe between one thread that
// puts and others that take. Bytes are held in the pieces they were put as (shared, not
// copied), so a buffered byte costs about one byte. Takes come as bytes (take) or as whole
// pieces (take_pieces), in any mix.
class ByteFifo final {
public:
    ByteFifo() = default;
    // Whatever is still held is released on the thread that destroys the FIFO.
    ~ByteFifo() = default;
    ByteFifo(const ByteFifo &) = delete;
    ByteFifo &operator=(const ByteFifo &) = delete;

    // One burst's pieces, in order, at once. Empty pieces of a stream are left out; an empty
    // datagram is kept (it is a message of its own).
    void put(std::vector<ReceivedPiece> pieces);
    // One stream burst read now.
    void put(QByteArray burst);

    // At most max bytes across pieces without waiting (a piece may be taken partly); empty
    // when none are waiting or max <= 0.
    QByteArray take(int max);
    // Whole pieces from the front, the rest of a partly taken one first (marked continues):
    // at least one when any waits, and none that would bring the total past max_bytes after
    // the first.
    std::vector<ReceivedPiece> take_pieces(qint64 max_bytes);
    // Everything held, leaving the FIFO empty (for its owner to release where it suits).
    std::deque<ReceivedPiece> take_all();

    // Bytes held.
    qint64 size() const;
    // Nothing held, not even an empty datagram.
    bool empty() const;
    // The time of the oldest piece held, or nothing when none is.
    std::optional<qint64> oldest_time_ms() const;

    // Called on the putting thread, outside the FIFO's lock, after every put that added a
    // piece.
    void set_data_listener(std::function<void()> listener);
    // Called on the taking thread, outside the FIFO's lock, after every take that removed
    // bytes, with the size left (the receive worker's wake-up when it waits for room).
    void set_take_listener(std::function<void(qint64 size)> listener);

private:
    using Listener = std::shared_ptr<const std::function<void()>>;
    using TakeListener = std::shared_ptr<const std::function<void(qint64)>>;

    mutable std::mutex mutex_;
    std::deque<ReceivedPiece> pieces_;
    int front_taken_ = 0; // bytes of pieces_.front() already taken
    qint64 size_ = 0;
    Listener on_data_;
    TakeListener on_take_;
};

// Releases the pieces on a thread of the global pool, so that a caller that must not stall
// (the GUI thread) never pays for freeing many megabytes.
void release_elsewhere(std::deque<ReceivedPiece> pieces);

// Wall-clock milliseconds since the epoch.
qint64 wall_clock_ms();

namespace testing {
// Called on the thread that releases what release_elsewhere() was given, with its byte count.
void observe_releases(std::function<void(qint64 bytes)> observer);
} // namespace testing

} // namespace tessary
