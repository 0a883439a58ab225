#pragma once

#include "tessary/bytefifo.h"
#include "tessary/clientid.h"
#include "tessary/socket.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace tessary {

// Gathers what one connection receives into bursts and hands them over, whatever carries the
// bytes (a socket, a serial port): a burst is the bytes received between two pauses of the
// device (four read time-outs of silence since the last read that returned). A burst that goes
// on is handed over in parts:
//   - its whole lines, once the first of them has waited line_hand_over_delay() (0.25 s,
//     longer than the silence, so a message that its pause ends is still handed over whole):
//     a device that streams lines without a pause is shown line by line as they complete. A
//     line ends with LF (CRLF too) or with a CR that no LF follows; a CR read last waits for
//     the byte after it. Each datagram is a whole message: a datagram stream that never pauses
//     is handed over whole datagrams at a time, none older than that delay;
//   - everything held once it holds BURST_MAX_BYTES or its first byte is burst_max_age() old,
//     for a device that never pauses: cut after the last line that ended when one did, else
//     between two UTF-8 characters of a stream; never inside a datagram.
// A complete burst is written to standard output as text (console mode) or put on the queue:
// a stream burst as one piece (or a few, as it was handed over), each datagram as a piece of
// its own with its sender, an empty one too. Each piece has the time its first line began and
// the time of each further line in it (when the read that brought its first byte was made), so
// lines keep their own times however they are handed over.
//
// Used by one worker thread; only held_since_ms() may be called from others.
class BurstFramer final {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    // A pending burst is handed over once it holds this many bytes.
    static constexpr int BURST_MAX_BYTES = 64 * 1024;
    // ... or once its first byte is this old (seconds); see burst_max_age(). Only for a
    // device that never pauses: a message that trickles in (a serial converter at 9600 baud
    // delivers about 1 KB/s in small pieces) must stay one burst, so the operator sees one
    // line, not two or three. 2 s keeps a steady message of up to about 1.5 s whole with a
    // margin for the jitter of a converter and of the platform's scheduling, and still shows
    // a never-pausing stream while it streams; the size bound holds the memory meanwhile.
    static constexpr double BURST_MAX_AGE = 2.0;
    // Whole lines of a burst that goes on are handed over once the first of them has waited
    // this long (seconds); see line_hand_over_delay().
    static constexpr double LINE_HAND_OVER_DELAY = 0.25;
    // A burst is complete after this many time-outs of silence since the last read that
    // returned.
    static constexpr int SILENCE_TIME_OUTS = 4;

    // timeout: the read time-out in seconds (positive). In console mode (interactive) bursts
    // are written to standard output instead of being put on queue.
    BurstFramer(double timeout, bool interactive, std::shared_ptr<ByteFifo> queue);
    ~BurstFramer();
    BurstFramer(const BurstFramer &) = delete;
    BurstFramer &operator=(const BurstFramer &) = delete;

    // BURST_MAX_AGE, or ten time-outs when that is longer, so the age bound never cuts a
    // burst before its silence could have ended it.
    double burst_max_age() const;
    // LINE_HAND_OVER_DELAY, or the silence and one time-out more when that is longer, so the
    // lines of a message that its pause ends are never handed over before it.
    double line_hand_over_delay() const;

    bool empty() const;
    qint64 bytes() const;
    bool full() const { return bytes() >= BURST_MAX_BYTES; }

    // A stream's bytes read before serving began; client: whose stream it is (a TCP
    // server's), told by each of its pieces.
    void start_stream(QByteArray bytes, ClientId client = ANY_CLIENT);
    // One read of a stream: read appends what it reads to the buffer it is given and returns
    // how many bytes came (0: the end of the stream), or nothing when none were waiting. Its
    // failures pass through, leaving the burst as it was.
    using StreamRead = std::function<std::optional<int>(QByteArray &buffer)>;
    std::optional<int> read_stream(const StreamRead &read);
    // A datagram just read, with the datagrams lost just before it.
    void add_datagram(QByteArray datagram, const PeerAddress &from, qint64 lost_before);
    // A read returned without adding to the burst (a datagram dropped): the silence counts
    // from now.
    void read_returned();

    // Reads are about to be made: what they bring counts as held from now, before it gets its
    // (later) time, so a reader of held_since_ms() learns of it in time.
    void about_to_read();
    // After reads, or a hand-over: what is held, from when.
    void publish_held();
    // The wall-clock time (ms since the epoch) of the oldest byte read and not yet handed
    // over, or nothing when none is held. Safe on any thread.
    std::optional<qint64> held_since_ms() const;

    // When the silence, a bound or the line delay next asks for a hand-over; nothing while
    // nothing is held.
    std::optional<TimePoint> next_due() const;
    // Hands over what the silence, size, age or line bound says is due.
    void flush_if_due();
    // Hands over everything held: the burst has ended (an orderly close, a port gone).
    void flush_whole();
    // Drops what is held and starts afresh: a stop, a failed read, the next client.
    void drop();

    // The wall clock for a read, never earlier than the one before, so that lines' times only
    // go forward, also when the wall clock is set back.
    qint64 read_time_ms();

private:
    struct Burst;
    enum class Cut {
        Whole, // the burst ended: everything
        Lines, // whole lines (or datagrams) only
        Bound, // a bound was met: whole lines when one ended, else up to a character boundary
    };
    void flush(Cut how);
    // Sets when the whole lines held are due, if they are not already.
    void schedule_lines();
    void write_to_console(const std::vector<ReceivedPiece> &pieces);

    const double timeout_;
    const bool interactive_;
    const std::shared_ptr<ByteFifo> queue_;
    std::unique_ptr<Burst> burst_;
    ClientId client_ = ANY_CLIENT;

    static constexpr qint64 NOTHING_HELD = std::numeric_limits<qint64>::max();
    std::atomic<qint64> held_since_ms_{NOTHING_HELD};
    qint64 last_read_ms_ = 0;
};

// The sooner of two moments a worker must wake at; either may be absent.
std::optional<BurstFramer::TimePoint> earliest(std::optional<BurstFramer::TimePoint> a,
                                               std::optional<BurstFramer::TimePoint> b);

namespace testing {
// Whether bursts that go on are handed over by whole lines (on by default); off, they wait for
// the silence or a bound as they once did. For a benchmark's reference.
void hand_over_lines(bool on);
} // namespace testing

} // namespace tessary
