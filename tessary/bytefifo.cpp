/*
 * Buffers received bytes between the thread that reads them and the threads that consume them,
 * piece by piece, so that arrival times and datagram senders survive. put() appends to pieces_.
 * The takes remove from its front, where front_taken_ marks how far a byte-wise take has got into
 * the first piece, and size_ counts what is left. Each method that touches this state holds
 * mutex_, and listeners are called only after it is released. split_piece() turns a partly taken
 * front into a piece of its own before it leaves whole, and release_elsewhere() frees what nobody
 * wants on a pool thread.
 */
#include "tessary/bytefifo.h"

#include "tessary/threadsync.h"

#include <QDateTime>
#include <QRunnable>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <utility>

namespace tessary {

namespace {

std::mutex g_observer_mutex;
std::function<void(qint64)> g_release_observer;

} // namespace

// Finds the last line start at or before the byte. With starts at 5 and 9, byte 7 gets the time of
// the one at 5, and byte 3 gets the piece's own time.
qint64 line_time_at(const ReceivedPiece &piece, int at)
{
    const auto after =
        std::upper_bound(piece.line_starts.cbegin(), piece.line_starts.cend(), at,
                         [](int offset, const LineStart &start) { return offset < start.offset; });
    return after == piece.line_starts.cbegin() ? piece.time_ms : std::prev(after)->time_ms;
}

ReceivedPiece split_piece(ReceivedPiece &piece, int at)
{
    ReceivedPiece rest;
    rest.bytes = piece.bytes.mid(at);
    // Must be looked up before the line starts are erased below, since the cut may fall in a line
    // that the erase removes.
    rest.time_ms = line_time_at(piece, at);
    rest.from = piece.from;
    rest.client = piece.client;
    rest.continues = true;
    const auto first_after =
        std::upper_bound(piece.line_starts.begin(), piece.line_starts.end(), at,
                         [](int offset, const LineStart &start) { return offset < start.offset; });
    // Offsets are rebased to the rest. With starts at 4 and 7 and a cut at 4, only the 7 moves
    // over, as 3; the 4 becomes the rest's time_ms and is dropped from both lists.
    for (auto start = first_after; start != piece.line_starts.end(); ++start)
        rest.line_starts.append({start->offset - at, start->time_ms});
    // A line that starts exactly at the cut is the rest's first: its time is the rest's own.
    auto kept_end = first_after;
    if (kept_end != piece.line_starts.begin() && std::prev(kept_end)->offset == at)
        --kept_end;
    piece.line_starts.erase(kept_end, piece.line_starts.end());
    piece.bytes.truncate(at);
    return rest;
}

void ByteFifo::put(std::vector<ReceivedPiece> pieces)
{
    qint64 added = 0;
    bool any = false;
    Listener listener;
    {
        // One lock covers the whole burst, so a taker never sees only part of it.
        std::lock_guard<std::mutex> lock(mutex_);
        for (ReceivedPiece &piece : pieces) {
            // Only a piece with a sender may be empty. This also makes put() of an empty
            // QByteArray a no-op that wakes nobody.
            if (piece.bytes.isEmpty() && !piece.from)
                continue;
            added += piece.bytes.size();
            any = true;
            pieces_.push_back(std::move(piece));
        }
        size_ += added;
        listener = on_data_;
    }
    if (any && listener)
        (*listener)();
}

void ByteFifo::put(QByteArray burst)
{
    std::vector<ReceivedPiece> pieces(1);
    pieces.front().bytes = std::move(burst);
    pieces.front().time_ms = wall_clock_ms();
    put(std::move(pieces));
}

// With pieces of 10 and 20 bytes and max 15, the first is moved out whole, 5 bytes of the second
// are appended, and front_taken_ is left at 5. Piece borders, times and senders are lost here, and
// empty datagrams in the way are dropped.
QByteArray ByteFifo::take(int max)
{
    if (max <= 0)
        return {};
    QByteArray result;
    TakeListener listener;
    qint64 left = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (max > result.size() && !pieces_.empty()) {
            QByteArray &front = pieces_.front().bytes;
            const int wanted = max - result.size();
            const int available = front.size() - front_taken_;
            if (front_taken_ == 0 && available <= wanted && result.isEmpty()) {
                result = std::move(front); // a whole piece: handed over without a copy
            } else {
                const int count = qMin(wanted, available);
                if (result.isEmpty())
                    result.reserve(qMin<qint64>(max, size_));
                result.append(front.constData() + front_taken_, count);
                front_taken_ += count;
                // The front still has bytes, so it stays, and front_taken_ must keep its value for
                // the next take.
                if (front_taken_ < front.size())
                    break;
            }
            pieces_.pop_front();
            front_taken_ = 0;
        }
        size_ -= result.size();
        left = size_;
        listener = on_take_;
    }
    if (!result.isEmpty() && listener)
        (*listener)(left);
    return result;
}

// If 40 of the front's 100 bytes are taken and 50 more follow, a bound of 80 yields only the 60
// left, as 110 would exceed it. A first piece larger than the bound still comes out, so a caller
// cannot get stuck on it.
std::vector<ReceivedPiece> ByteFifo::take_pieces(qint64 max_bytes)
{
    std::vector<ReceivedPiece> result;
    qint64 taken = 0;
    TakeListener listener;
    qint64 left = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!pieces_.empty()) {
            ReceivedPiece &front = pieces_.front();
            const qint64 available = front.bytes.size() - front_taken_;
            if (!result.empty() && taken + available > max_bytes)
                break;
            if (front_taken_ > 0) {
                // The part already taken is discarded with the old front; the bytes left become
                // the new front, so the offset has to go back to 0.
                front = split_piece(front, front_taken_);
                front_taken_ = 0;
            }
            taken += available;
            result.push_back(std::move(front));
            pieces_.pop_front();
        }
        size_ -= taken;
        left = size_;
        listener = on_take_;
    }
    if (!result.empty() && listener)
        (*listener)(left);
    return result;
}

std::deque<ReceivedPiece> ByteFifo::take_all()
{
    std::deque<ReceivedPiece> all;
    TakeListener listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (front_taken_ > 0 && !pieces_.empty()) {
            pieces_.front() = split_piece(pieces_.front(), front_taken_);
            front_taken_ = 0;
        }
        // The swap keeps the time under the lock short however much is held; the caller decides
        // where the pieces are freed.
        all.swap(pieces_);
        size_ = 0;
        listener = on_take_;
    }
    if (!all.empty() && listener)
        (*listener)(0);
    return all;
}

qint64 ByteFifo::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return size_;
}

bool ByteFifo::empty() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pieces_.empty();
}

std::optional<qint64> ByteFifo::oldest_time_ms() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (pieces_.empty())
        return std::nullopt;
    return pieces_.front().time_ms;
}

// put() copies the shared pointer under the lock and calls it afterwards, so a put already under
// way may still call the old listener once after this returns.
void ByteFifo::set_data_listener(std::function<void()> listener)
{
    Listener shared =
        listener ? std::make_shared<const std::function<void()>>(std::move(listener)) : nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    on_data_ = std::move(shared);
}

void ByteFifo::set_take_listener(std::function<void(qint64 size)> listener)
{
    TakeListener shared = listener
        ? std::make_shared<const std::function<void(qint64)>>(std::move(listener))
        : nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    on_take_ = std::move(shared);
}

void release_elsewhere(std::deque<ReceivedPiece> pieces)
{
    if (pieces.empty())
        return;
    struct Release final : QRunnable {
        explicit Release(std::deque<ReceivedPiece> held) : pieces(std::move(held)) { }
        void run() override
        {
            observe_hand_over(this);
            std::function<void(qint64)> observer;
            {
                std::lock_guard<std::mutex> lock(g_observer_mutex);
                // Copied so that the observer runs without the mutex and may itself call
                // observe_releases().
                observer = g_release_observer;
            }
            if (observer) {
                qint64 bytes = 0;
                for (const ReceivedPiece &piece : pieces)
                    bytes += piece.bytes.size();
                observer(bytes);
            }
            pieces.clear();
        }
        std::deque<ReceivedPiece> pieces;
    };
    auto *release = new Release(std::move(pieces));
    announce_hand_over(release);
    // The pool deletes the runnable after run(), as QRunnable does by default, so release must not
    // be touched after this call.
    QThreadPool::globalInstance()->start(release);
}

qint64 wall_clock_ms() { return QDateTime::currentMSecsSinceEpoch(); }

namespace testing {
void observe_releases(std::function<void(qint64 bytes)> observer)
{
    std::lock_guard<std::mutex> lock(g_observer_mutex);
    g_release_observer = std::move(observer);
}
} // namespace testing

} // namespace tessary
