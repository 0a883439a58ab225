// One 64 MiB burst over loopback TCP into a client receive worker, drained with read().
// Reports the time from the last byte sent to the last byte read, less the burst's
// 0.2 s of silence, and the peak memory per buffered byte. Goals: < 0.5 s, < 2.5 bytes/byte.

#include "tessary/ipreceiveprocess.h"
#include "tessary/socket.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <time.h>

using namespace tessary;
using Clock = std::chrono::steady_clock;

namespace {

constexpr qint64 BURST_BYTES = 64LL * 1024 * 1024;
constexpr int PATTERN_BYTES = 64 * 1024;

// A value from /proc/self/status, in KiB.
long status_kib(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

// Restarts the peak (VmHWM) at the current resident size.
bool reset_peak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

QByteArray make_pattern()
{
    QByteArray pattern(PATTERN_BYTES, Qt::Uninitialized);
    for (int i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<char>((i * 131 + 7) % 251);
    return pattern;
}

double thread_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Whether chunk equals the repeated pattern from stream position at.
bool matches(const QByteArray &pattern, qint64 at, const QByteArray &chunk)
{
    for (int done = 0; done < chunk.size();) {
        const int offset = static_cast<int>((at + done) % pattern.size());
        const int count = qMin(chunk.size() - done, pattern.size() - offset);
        if (std::memcmp(chunk.constData() + done, pattern.constData() + offset, count) != 0)
            return false;
        done += count;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray pattern = make_pattern();

    auto listener = Socket::create(Socket::Type::Tcp);
    listener->bind("127.0.0.1", 0);
    listener->listen(1);
    auto mine = Socket::create(Socket::Type::Tcp);
    mine->connect("127.0.0.1", listener->local_name().port);
    auto peer = listener->accept();

    auto worker = std::make_shared<IpClientReceiveProcess>(mine, nullptr, false);
    worker->start();
    QThread::msleep(100);

    const long baseline_kib = status_kib("VmRSS");
    const bool peak_reset = reset_peak();

    Clock::time_point last_sent;
    std::thread sender([&] {
        for (qint64 sent = 0; sent < BURST_BYTES; sent += pattern.size())
            peer->send_all(pattern);
        last_sent = Clock::now();
    });

    qint64 drained = 0;
    bool intact = true;
    Clock::time_point first_read;
    double drain_cpu_start = 0;
    Clock::time_point last_read;
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(120);
    while (drained < BURST_BYTES && Clock::now() < give_up) {
        const QByteArray chunk = worker->read();
        if (chunk.isEmpty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (drained == 0) {
            first_read = Clock::now();
            drain_cpu_start = thread_cpu_seconds();
        }
        intact = intact && matches(pattern, drained, chunk);
        drained += chunk.size();
        last_read = Clock::now();
    }
    const double drain_cpu = thread_cpu_seconds() - drain_cpu_start;
    sender.join();
    const long peak_kib = peak_reset ? status_kib("VmHWM") : -1;
    worker->close();
    worker.reset();

    if (drained != BURST_BYTES || !intact) {
        std::printf("FAILED: drained %lld of %lld bytes, intact=%d\n", drained, BURST_BYTES,
                    intact);
        return 1;
    }
    const double after_silence =
            std::chrono::duration<double>(last_read - last_sent).count() - 4 * SOCKET_READ_TIMEOUT;
    std::printf("burst: %lld bytes in 1024-byte reads\n", BURST_BYTES);
    std::printf("last byte sent -> last byte read, less 0.2 s silence: %.3f s (goal < 0.5 s)\n",
                after_silence);
    std::printf("  of which: last byte sent -> first byte read %.3f s, draining %.3f s (%.3f s CPU)\n",
                std::chrono::duration<double>(first_read - last_sent).count(),
                std::chrono::duration<double>(last_read - first_read).count(), drain_cpu);
    if (peak_kib >= 0)
        std::printf("peak memory per buffered byte: %.3f bytes/byte (peak %ld KiB over a "
                    "baseline of %ld KiB; goal < 2.5)\n",
                    static_cast<double>(peak_kib - baseline_kib) * 1024 / BURST_BYTES, peak_kib,
                    baseline_kib);
    else
        std::printf("peak memory: /proc/self/clear_refs not writable, not measured\n");
    return after_silence < 0.5 && peak_kib >= 0
                           && (peak_kib - baseline_kib) * 1024.0 / BURST_BYTES < 2.5
                   ? 0
                   : 2;
}
