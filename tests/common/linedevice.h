#pragma once

// A device that streams lines without a pause, as a sensor at 10 Hz does: one line every period
// on a thread of its own, with the moment each went, for tests and benchmarks.

#include "tessary/bytefifo.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace linedevice {

class LineDevice final {
public:
    using Clock = std::chrono::steady_clock;

    // Starts at once: line(k) for k from 0 to lines - 1, one every period, each through send
    // (called on the device's thread).
    LineDevice(int lines, std::chrono::milliseconds period, std::function<QByteArray(int)> line,
               std::function<void(const QByteArray &)> send)
        : wall_ms_(size_t(lines), std::numeric_limits<qint64>::max()),
          returned_(size_t(lines))
    {
        thread_ =
            std::thread([this, lines, period, line = std::move(line), send = std::move(send)] {
                const Clock::time_point start = Clock::now();
                for (int k = 0; k < lines; ++k) {
                    std::this_thread::sleep_until(start + k * period);
                    wall_ms_[size_t(k)] = tessary::wall_clock_ms();
                    send(line(k));
                    returned_[size_t(k)] = Clock::now();
                    ++sent_;
                }
            });
    }
    ~LineDevice() { join(); }
    LineDevice(const LineDevice &) = delete;
    LineDevice &operator=(const LineDevice &) = delete;

    // Lines sent so far.
    int sent() const { return sent_.load(); }
    // Waits until every line went.
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    // After join(): the wall clock just before line k went (the largest time for a k past the
    // last line), and when its send returned.
    qint64 sent_at_ms(int k) const
    {
        return k < int(wall_ms_.size()) ? wall_ms_[size_t(k)] : std::numeric_limits<qint64>::max();
    }
    Clock::time_point returned_at(int k) const { return returned_[size_t(k)]; }

private:
    std::vector<qint64> wall_ms_;
    std::vector<Clock::time_point> returned_;
    std::atomic<int> sent_{0};
    std::thread thread_;
};

} // namespace linedevice
