#pragma once

#include <QByteArray>

#include <deque>
#include <mutex>

namespace tessary {

// Received bytes, first in first out, without bound; safe between one thread that puts and
// others that take. The bytes are held in the chunks they were put as (a chunk is shared,
// not copied), so a buffered byte costs about one byte.
class ByteFifo final {
public:
    // Appends every byte of burst, in order, at once.
    void put(QByteArray burst);
    // Takes at most max bytes without waiting; empty when none are waiting or max <= 0.
    QByteArray take(int max);
    qint64 size() const;

private:
    mutable std::mutex mutex_;
    std::deque<QByteArray> chunks_;
    int front_taken_ = 0; // bytes of chunks_.front() already taken
    qint64 size_ = 0;
};

} // namespace tessary
