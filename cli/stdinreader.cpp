#include "cli/stdinreader.h"

#include "tessary/error.h"
#include "tessary/threadsync.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace tandrel::cli {

StdinReader::StdinReader(int descriptor, QObject *parent) : QThread(parent), descriptor_(descriptor)
{
    setObjectName(QStringLiteral("StdinReader"));
}

StdinReader::~StdinReader()
{
    stop();
    wait();
    tessary::observe_run_end(this);
}

void StdinReader::stop()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_.store(true);
    }
    room_.notify_all();
    wake_.signal();
}

void StdinReader::line_done()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        waiting_ = std::max(0, waiting_ - 1);
    }
    room_.notify_all();
}

bool StdinReader::wait_for_room()
{
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return stopping_.load() || waiting_ < MAX_LINES_WAITING; });
    if (stopping_.load())
        return false;
    ++waiting_;
    return true;
}

void StdinReader::hand_over(QByteArray line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    emit line_read(line);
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
        QByteArray pending;
        bool ended = false;
        while (!ended) {
            if (!wait_readable())
                return;
            char buffer[READ_BYTES];
            const ssize_t got = ::read(descriptor_, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            ended = got <= 0;
            if (got > 0)
                pending.append(buffer, int(got));
            int start = 0;
            for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
                if (!wait_for_room())
                    return;
                hand_over(pending.mid(start, end - start));
                start = end + 1;
            }
            pending.remove(0, start);
        }
        if (!pending.isEmpty()) {
            if (!wait_for_room())
                return;
            hand_over(pending);
        }
        if (!stopping_.load())
            emit input_ended();
    });
    tessary::announce_run_end(this);
}

} // namespace tandrel::cli
