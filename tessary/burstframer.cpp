#include "tessary/burstframer.h"

#include "tessary/diag.h"
#include "tessary/error.h"
#include "tessary/utf8.h"

#include <algorithm>
#include <cstring>

namespace tessary {

namespace {

std::atomic<bool> g_hand_over_lines{true};

using Clock = BurstFramer::Clock;
using TimePoint = BurstFramer::TimePoint;

Clock::duration seconds(double value)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

} // namespace

std::optional<TimePoint> earliest(std::optional<TimePoint> a, std::optional<TimePoint> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

// The burst being gathered: its pieces (a stream's bytes as one piece, or one per
// datagram), when its first byte came, when the last read returned, and where its lines end.
struct BurstFramer::Burst {
    std::vector<ReceivedPiece> pieces;
    qint64 bytes = 0;
    TimePoint since;
    TimePoint last_return = Clock::now();
    // When the whole lines (or datagrams) held are handed over, unless the burst ends first.
    std::optional<TimePoint> lines_due;
    // A stream's piece ends a line up to this byte; 0 while no line ended in it.
    int complete_to = 0;
    // The byte before the stream piece's first one (0: none): a line may end between them.
    char before = 0;
    // The next piece continues a burst that was handed over in part.
    bool continues = false;

    bool empty() const { return pieces.empty(); }
    // Lines that ended, or datagrams (each a whole message), wait to be handed over.
    bool holds_whole_lines() const
    {
        return complete_to > 0 || (!pieces.empty() && pieces.back().from);
    }
    // The piece a stream's next bytes go into; a new one starts at time_ms.
    ReceivedPiece &stream_piece(qint64 time_ms)
    {
        if (pieces.empty()) {
            pieces.emplace_back();
            pieces.back().time_ms = time_ms;
            pieces.back().continues = continues;
            continues = false; // only the first piece after a cut continues a burst
            since = Clock::now();
        }
        return pieces.back();
    }
    void add_datagram(QByteArray datagram, const PeerAddress &from, qint64 time_ms,
                      qint64 dropped_before)
    {
        if (pieces.empty())
            since = Clock::now();
        bytes += datagram.size();
        ReceivedPiece piece;
        piece.bytes = std::move(datagram);
        piece.time_ms = time_ms;
        piece.from = from;
        piece.dropped_before = dropped_before;
        pieces.push_back(std::move(piece));
    }
    // The stream piece grew from byte `from` on by a read at time_ms: the lines that start in
    // the new bytes get that time. A line ends with LF (CRLF too) or with a CR that no LF
    // follows; a CR read last waits for the byte after it.
    void stream_grew(int from, qint64 time_ms)
    {
        ReceivedPiece &piece = pieces.back();
        const char *data = piece.bytes.constData();
        const int size = piece.bytes.size();
        bytes += size - from;
        const auto line_starts_at = [&](int at) {
            if (at == 0)
                return; // a piece's first line has the piece's time
            piece.line_starts.append({at, time_ms});
            complete_to = at;
        };
        // Line ends looked for with memchr: a stream of 50 MB/s is scanned at little cost.
        const auto next = [&](char c, int at) {
            const void *found = at < size ? std::memchr(data + at, c, size_t(size - at)) : nullptr;
            return found ? int(static_cast<const char *>(found) - data) : size;
        };
        if (from < size) {
            // A line ending that the bytes before completed: an LF, or a CR that no LF follows.
            const char previous = from > 0 ? data[from - 1] : before;
            if (previous == '\n' || (previous == '\r' && data[from] != '\n'))
                line_starts_at(from);
        }
        int lf = next('\n', from);
        int cr = next('\r', from);
        while (lf < size || cr < size) {
            if (lf < cr) {
                complete_to = lf + 1;
                if (lf + 1 < size)
                    line_starts_at(lf + 1);
                lf = next('\n', lf + 1);
            } else {
                if (cr + 1 < size && data[cr + 1] != '\n')
                    line_starts_at(cr + 1);
                cr = next('\r', cr + 1);
            }
        }
    }
    // Takes every piece; a stream's piece up to cut bytes only when cut is given, the rest
    // staying as the start of the next piece.
    std::vector<ReceivedPiece> take(std::optional<int> cut)
    {
        std::vector<ReceivedPiece> taken = std::move(pieces);
        pieces.clear();
        bytes = 0;
        lines_due.reset();
        complete_to = 0; // a cut never leaves a whole line behind
        if (taken.empty() || taken.back().from)
            return taken;
        ReceivedPiece &last = taken.back();
        const int at = std::min(cut.value_or(last.bytes.size()), int(last.bytes.size()));
        if (at > 0)
            before = last.bytes[at - 1];
        if (at > 0 && at < last.bytes.size()) {
            pieces.push_back(split_piece(last, at));
            bytes = pieces.back().bytes.size();
            since = Clock::now();
        }
        return taken;
    }
};

BurstFramer::BurstFramer(double timeout, bool interactive, std::shared_ptr<ByteFifo> queue)
    : timeout_(timeout),
      interactive_(interactive),
      queue_(std::move(queue)),
      burst_(std::make_unique<Burst>())
{
}

BurstFramer::~BurstFramer() = default;

double BurstFramer::burst_max_age() const { return std::max(BURST_MAX_AGE, 10 * timeout_); }

double BurstFramer::line_hand_over_delay() const
{
    return std::max(LINE_HAND_OVER_DELAY, (SILENCE_TIME_OUTS + 1) * timeout_);
}

bool BurstFramer::empty() const { return burst_->empty(); }

qint64 BurstFramer::bytes() const { return burst_->bytes; }

qint64 BurstFramer::read_time_ms()
{
    last_read_ms_ = std::max(last_read_ms_, wall_clock_ms());
    return last_read_ms_;
}

void BurstFramer::start_stream(QByteArray bytes, ClientId client)
{
    client_ = client;
    if (bytes.isEmpty())
        return;
    burst_->stream_piece(read_time_ms()).bytes = std::move(bytes);
    burst_->stream_grew(0, burst_->pieces.back().time_ms);
    schedule_lines();
}

std::optional<int> BurstFramer::read_stream(const StreamRead &read)
{
    Burst &burst = *burst_;
    const bool fresh = burst.pieces.empty();
    const qint64 time_ms = read_time_ms();
    ReceivedPiece &piece = burst.stream_piece(time_ms);
    const int had = piece.bytes.size();
    std::optional<int> count;
    try {
        count = read(piece.bytes);
    } catch (...) {
        if (fresh)
            burst.pieces.pop_back();
        throw;
    }
    if (fresh && (!count || *count == 0))
        burst.pieces.pop_back();
    if (!count || *count == 0)
        return count;
    burst.stream_grew(had, time_ms);
    burst.last_return = Clock::now();
    schedule_lines();
    return count;
}

void BurstFramer::add_datagram(QByteArray datagram, const PeerAddress &from, qint64 lost_before)
{
    burst_->last_return = Clock::now();
    burst_->add_datagram(std::move(datagram), from, read_time_ms(), lost_before);
    schedule_lines();
}

void BurstFramer::read_returned() { burst_->last_return = Clock::now(); }

void BurstFramer::about_to_read()
{
    if (burst_->empty())
        held_since_ms_.store(read_time_ms());
}

void BurstFramer::publish_held()
{
    held_since_ms_.store(burst_->empty() ? NOTHING_HELD : burst_->pieces.front().time_ms);
}

std::optional<qint64> BurstFramer::held_since_ms() const
{
    const qint64 held = held_since_ms_.load();
    return held == NOTHING_HELD ? std::nullopt : std::optional<qint64>(held);
}

void BurstFramer::schedule_lines()
{
    Burst &burst = *burst_;
    if (g_hand_over_lines.load() && !burst.lines_due && burst.holds_whole_lines())
        burst.lines_due = Clock::now() + seconds(line_hand_over_delay());
}

std::optional<TimePoint> BurstFramer::next_due() const
{
    const Burst &burst = *burst_;
    if (burst.empty())
        return std::nullopt;
    std::optional<TimePoint> due = burst.last_return + seconds(SILENCE_TIME_OUTS * timeout_);
    due = earliest(due, burst.since + seconds(burst_max_age()));
    return earliest(due, burst.lines_due);
}

void BurstFramer::flush_if_due()
{
    const Burst &burst = *burst_;
    if (burst.empty())
        return;
    const TimePoint now = Clock::now();
    if (now - burst.last_return >= seconds(SILENCE_TIME_OUTS * timeout_)) {
        flush(Cut::Whole);
        return;
    }
    const bool full = burst.bytes >= BURST_MAX_BYTES;
    const bool old = now - burst.since >= seconds(burst_max_age());
    if (full || old)
        flush(Cut::Bound);
    else if (burst.lines_due && now >= *burst.lines_due)
        flush(Cut::Lines);
}

void BurstFramer::flush_whole() { flush(Cut::Whole); }

void BurstFramer::drop()
{
    burst_ = std::make_unique<Burst>();
    held_since_ms_.store(NOTHING_HELD);
}

void BurstFramer::flush(Cut how)
{
    Burst &burst = *burst_;
    if (burst.empty())
        return;
    const bool stream = !burst.pieces.back().from;
    std::optional<int> cut;
    if (stream && how != Cut::Whole) {
        if (burst.complete_to > 0) {
            // Whole lines; the line under way starts the next piece.
            cut = burst.complete_to;
        } else if (how == Cut::Lines) {
            burst.lines_due.reset();
            return;
        } else {
            // No line ended. Cut on a character boundary in every mode: whoever decodes the
            // bytes (console output, a reader that decodes each piece strictly) would lose
            // both halves of a character cut in two. The rest starts the next burst.
            cut = complete_utf8_prefix(burst.pieces.back().bytes);
            if (*cut == 0) {
                // Only the start of a character, complete within three bytes: the bound is
                // counted again from here rather than met again at once.
                burst.since = Clock::now();
                return;
            }
        }
    }
    std::vector<ReceivedPiece> pieces = burst.take(cut);
    burst.continues = stream && how != Cut::Whole && burst.pieces.empty();
    // A burst never outlives the serving of its stream: all of it is this client's.
    for (ReceivedPiece &piece : pieces)
        piece.client = client_;
    if (interactive_)
        write_to_console(pieces);
    else
        queue_->put(std::move(pieces));
    publish_held(); // only now: until then these bytes count as held here
}

void BurstFramer::write_to_console(const std::vector<ReceivedPiece> &pieces)
{
    QByteArray text;
    for (const ReceivedPiece &piece : pieces)
        text += piece.bytes;
    if (text.isEmpty())
        return; // empty datagrams alone: nothing to write
    try {
        diag(decode_utf8_strict(text));
    } catch (const DecodeError &e) {
        diag(QStringLiteral("[tessary][04] Error: ") + QString::fromUtf8(e.what()));
    }
}

namespace testing {
void hand_over_lines(bool on) { g_hand_over_lines.store(on); }
} // namespace testing

} // namespace tessary
