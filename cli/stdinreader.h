#pragma once

#include "tessary/socket.h"

#include <QByteArray>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tandrel::cli {

// Reads lines from a descriptor (standard input) on a thread of its own and hands each one,
// without its line end (LF or CRLF), to the owner's thread through line_read; a last line
// without a line end counts too. At the end of input (or a read that fails) input_ended.
//
// At most MAX_LINES_WAITING lines are handed over and not yet dealt with (line_done): a fast
// producer (a large file piped in) waits in the platform's pipe rather than in memory.
// stop() wakes the thread from its wait on the descriptor, so it never outlives its owner.
class StdinReader final : public QThread {
    Q_OBJECT

public:
    static constexpr int MAX_LINES_WAITING = 64;
    static constexpr int READ_BYTES = 64 * 1024;

    explicit StdinReader(int descriptor = 0, QObject *parent = nullptr);
    // Stops the thread and waits for it.
    ~StdinReader() override;

    StdinReader(const StdinReader &) = delete;
    StdinReader &operator=(const StdinReader &) = delete;

    // Safe on any thread; the thread ends soon after, handing over nothing more.
    void stop();
    // The owner has dealt with one line handed over. Safe on any thread.
    void line_done();

signals:
    void line_read(const QByteArray &line);
    void input_ended();

protected:
    void run() override;

private:
    // Waits until another line may be handed over; false once stopped.
    bool wait_for_room();
    void hand_over(QByteArray line);
    // Waits until the descriptor has something; false once stopped.
    bool wait_readable();

    const int descriptor_;
    tessary::WakeEvent wake_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable room_;
    int waiting_ = 0; // lines handed over, not yet done
};

} // namespace tandrel::cli
