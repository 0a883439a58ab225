/*
 * A thread loops over poll and read on one descriptor, cuts the bytes into lines or keeps them
 * raw, and emits them as signals. Each chunk first takes one of a fixed number of slots, which
 * chunks_done gives back, so reading stalls if the owner never calls it. The thread can block on
 * the descriptor or on full slots, and stop() wakes both.
 */
#include "cli/stdinreader.h"

#include "tessary/error.h"
#include "tessary/threadsync.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandrel::cli {

StdinReader::StdinReader(Form form, int max_read, int descriptor, QObject *parent)
    : QThread(parent),
      form_(form),
      max_read_(std::clamp(max_read, 1, READ_BYTES)),
      descriptor_(descriptor)
{
    setObjectName(QStringLiteral("StdinReader"));
}

StdinReader::~StdinReader()
{
    // Must come before wait(): the poll in wait_readable has no timeout, so an idle input would
    // block the join forever.
    stop();
    wait();
    tessary::observe_run_end(this);
}

void StdinReader::stop()
{
    {
        // The flag is atomic, yet set under the lock: otherwise the notify could fall between the
        // waiter's test and its sleep, and be lost.
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_.store(true);
    }
    room_.notify_all();
    wake_.signal();
}

void StdinReader::chunks_done(int count)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        waiting_ = std::max(0, waiting_ - count);
    }
    room_.notify_all();
}

bool StdinReader::readable_now() const
{
    pollfd watched{descriptor_, POLLIN, 0};
    return ::poll(&watched, 1, 0) > 0;
}

std::optional<qint64> StdinReader::file_size_left(int descriptor)
{
    struct stat input { };
    if (::fstat(descriptor, &input) != 0 || !S_ISREG(input.st_mode))
        return std::nullopt;
    const off_t at = ::lseek(descriptor, 0, SEEK_CUR);
    // A failed lseek (-1) counts as offset 0; an offset past the end gives a negative result.
    return qint64(input.st_size) - qint64(at > 0 ? at : 0);
}

bool StdinReader::wait_for_room()
{
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return stopping_.load() || waiting_ < MAX_CHUNKS_WAITING; });
    if (stopping_.load())
        return false;
    // Counted before the emit, so a prompt chunks_done cannot arrive ahead of its chunk and be
    // lost to the clamp at 0.
    ++waiting_;
    return true;
}

bool StdinReader::hand_over(QByteArrayList pieces)
{
    if (!wait_for_room())
        return false;
    emit chunk_read(pieces);
    return true;
}

bool StdinReader::hand_over_lines(QByteArray &pending, bool at_end)
{
    QByteArrayList lines;
    int start = 0;
    for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
        // For "ab\r\n", start is 0 and end is 3, so the length is 2; a bare "\n" gives an empty
        // line.
        const int length = end > start && pending[end - 1] == '\r' ? end - start - 1 : end - start;
        lines.append(pending.mid(start, length));
        start = end + 1;
    }
    pending.remove(0, start);
    if (at_end && !pending.isEmpty()) {
        if (pending.endsWith('\r'))
            pending.chop(1);
        lines.append(pending);
        pending.clear();
    }
    // A read that completes no line takes no slot.
    return lines.isEmpty() || hand_over(std::move(lines));
}

bool StdinReader::wait_readable()
{
    pollfd watched[2] = {{descriptor_, POLLIN, 0}, {wake_.descriptor(), POLLIN, 0}};
    for (;;) {
        if (stopping_.load())
            return false;
        const int ready = ::poll(watched, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (stopping_.load())
            return false;
        // A failed poll, or the descriptor's end or failure: the read that follows tells.
        return true;
    }
}

void StdinReader::run()
{
    tessary::run_guarded([this] {
        QByteArray pending; // Lines: a line not complete yet
        QByteArray buffer(max_read_, Qt::Uninitialized);
        for (;;) {
            if (!wait_readable())
                return;
            const ssize_t got = ::read(descriptor_, buffer.data(), size_t(max_read_));
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got < 0) {
                // Saved at once, since later calls may overwrite errno.
                const int error_number = errno;
                if (!stopping_.load())
                    emit input_failed(QString::fromLocal8Bit(std::strerror(error_number)));
                break;
            }
            const bool ended = got == 0;
            bool going_on = true;
            if (form_ == Form::Raw && !ended)
                going_on = hand_over({QByteArray(buffer.constData(), int(got))});
            if (form_ == Form::Lines) {
                if (!ended)
                    pending.append(buffer.constData(), int(got));
                // Also called at the end, so an unterminated last line goes out before
                // input_ended.
                going_on = hand_over_lines(pending, ended);
            }
            if (!going_on)
                return;
            if (ended) {
                if (!stopping_.load())
                    emit input_ended();
                break;
            }
        }
    });
    // Reached after the early returns too, as they leave only the lambda.
    tessary::announce_run_end(this);
}

} // namespace tandrel::cli
