#pragma once

#include "tessary/socket.h"

#include <QByteArrayList>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace tandrel::cli {

// Reads a descriptor (standard input) on a thread of its own and hands what it reads to the
// owner's thread in chunks, one for each read that completes something: in Lines form the
// lines completed by the read, each without its line end (LF or CRLF), a last line without
// one counted too; in Raw form the bytes exactly as read, at most max_read of them. At the
// end of input input_ended; when a read fails (a directory given as input, an I/O error)
// input_failed instead, with the platform's words, and a line it had not completed is dropped.
//
// At most MAX_CHUNKS_WAITING chunks are handed over and not yet dealt with (chunks_done): a
// fast producer (a large file piped in) waits in the platform's pipe rather than in memory.
// stop() wakes the thread from its wait on the descriptor, so it never outlives its owner.
class StdinReader final : public QThread {
    Q_OBJECT

public:
    enum class Form { Lines, Raw };

    static constexpr int MAX_CHUNKS_WAITING = 16;
    static constexpr int READ_BYTES = 64 * 1024;

    explicit StdinReader(Form form = Form::Lines, int max_read = READ_BYTES, int descriptor = 0,
                         QObject *parent = nullptr);
    // Stops the thread and waits for it.
    ~StdinReader() override;

    StdinReader(const StdinReader &) = delete;
    StdinReader &operator=(const StdinReader &) = delete;

    // Safe on any thread; the thread ends soon after, handing over nothing more.
    void stop();
    // The owner has dealt with this many chunks handed over. Safe on any thread.
    void chunks_done(int count);
    // The descriptor has something to read now (data, or its end), without reading it.
    bool readable_now() const;
    // What is left to read of standard input (or descriptor) when it is a regular file.
    static std::optional<qint64> file_size_left(int descriptor = 0);

signals:
    void chunk_read(const QByteArrayList &pieces);
    void input_ended();
    void input_failed(const QString &why);

protected:
    void run() override;

private:
    // Waits until another chunk may be handed over; false once stopped.
    bool wait_for_room();
    // Hands over the lines that pending completes, keeping the rest; false once stopped.
    bool hand_over_lines(QByteArray &pending, bool at_end);
    bool hand_over(QByteArrayList pieces);
    // Waits until the descriptor has something; false once stopped.
    bool wait_readable();

    const Form form_;
    const int max_read_;
    const int descriptor_;
    tessary::WakeEvent wake_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable room_;
    int waiting_ = 0; // chunks handed over, not yet done
};

} // namespace tandrel::cli
