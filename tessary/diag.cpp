#include "tessary/diag.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include <stdio_ext.h>

namespace tessary {

namespace {
std::atomic<std::FILE *> g_stream{nullptr};
std::atomic<bool> g_stream_set{false};
} // namespace

void set_diag_stream(std::FILE *stream)
{
    g_stream.store(stream);
    g_stream_set.store(true);
}

void diag(const QString &line)
{
    static std::mutex mutex;
    // stdout is not a constant, so the default is taken here rather than at start-up.
    std::FILE *const stream = g_stream_set.load() ? g_stream.load() : stdout;
    if (!stream)
        return;
    const QByteArray bytes = line.toUtf8() + '\n';
    std::lock_guard<std::mutex> lock(mutex);
    const bool written =
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream)
            == static_cast<size_t>(bytes.size())
        && std::fflush(stream) == 0;
    if (!written) {
        // Nobody reads the stream any more (a closed pipe, a full disk): the line is dropped
        // whole, so what is left of it cannot come out in front of a later line.
        __fpurge(stream);
        std::clearerr(stream);
    }
}

} // namespace tessary
