// One 64 MiB stream without a pause over loopback TCP into a client receive worker, drained
// with read(). The worker hands the stream over in bursts of 64 KiB as it arrives (a tail
// that does not fill one waits for the 0.2 s of silence). Reports the time from the last byte
// sent to the last byte read, and the peak memory per byte of the stream. Goals: < 0.5 s,
// < 2.5 bytes/byte.
// Then, as the reference, the same transfer through socat (a TCP client relaying to its
// standard output, a pipe read here), timed the same way, unless socat is missing or the
// argument --no-socat is given.

#include "tessary/ipreceiveprocess.h"
#include "tessary/socket.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

extern char **environ;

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

double seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

struct Transfer {
    double after_last_sent; // last byte sent -> last byte received
    double total;           // first byte sent -> last byte received
};

// The burst through socat: socat connects to a listener here, relays what it receives to its
// standard output, which is a pipe drained here with large reads. Empty if socat cannot run
// or the bytes did not arrive intact.
std::optional<Transfer> socat_transfer(const QByteArray &pattern)
{
    auto listener = Socket::create(Socket::Type::Tcp);
    listener->bind("127.0.0.1", 0);
    listener->listen(1);
    const std::string address = "TCP:127.0.0.1:" + std::to_string(listener->local_name().port);

    int out[2];
    if (pipe(out) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    const char *child_argv[] = {"socat", "-u", address.c_str(), "STDOUT", nullptr};
    pid_t child = 0;
    const int spawned =
        posix_spawnp(&child, "socat", &actions, nullptr, const_cast<char **>(child_argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::nullopt;
    }

    listener->set_timeout(5.0);
    SocketPtr peer;
    try {
        peer = listener->accept();
    } catch (const std::exception &) {
        ::close(out[0]);
        waitpid(child, nullptr, 0);
        return std::nullopt;
    }

    Clock::time_point first_sent;
    Clock::time_point last_sent;
    std::thread sender([&] {
        first_sent = Clock::now();
        for (qint64 sent = 0; sent < BURST_BYTES; sent += pattern.size())
            peer->send_all(pattern);
        last_sent = Clock::now();
    });

    QByteArray buffer(1 << 16, Qt::Uninitialized);
    qint64 received = 0;
    bool intact = true;
    Clock::time_point last_received;
    while (received < BURST_BYTES) {
        const ssize_t got = ::read(out[0], buffer.data(), static_cast<size_t>(buffer.size()));
        if (got <= 0)
            break;
        last_received = Clock::now();
        intact = intact
            && matches(pattern, received,
                       QByteArray::fromRawData(buffer.constData(), static_cast<int>(got)));
        received += got;
    }
    sender.join();
    peer->close();
    ::close(out[0]);
    waitpid(child, nullptr, 0);
    if (received != BURST_BYTES || !intact)
        return std::nullopt;
    return Transfer{seconds(last_received - last_sent), seconds(last_received - first_sent)};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool with_socat = !QCoreApplication::arguments().contains(QStringLiteral("--no-socat"));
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

    Clock::time_point first_sent;
    Clock::time_point last_sent;
    std::thread sender([&] {
        first_sent = Clock::now();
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
    const double after_silence = std::chrono::duration<double>(last_read - last_sent).count();
    std::printf("burst: %lld bytes in 1024-byte reads\n", BURST_BYTES);
    std::printf("last byte sent -> last byte read: %.3f s (goal < 0.5 s)\n", after_silence);
    std::printf(
        "  of which: last byte sent -> first byte read %.3f s, draining %.3f s (%.3f s CPU)\n",
        std::chrono::duration<double>(first_read - last_sent).count(),
        std::chrono::duration<double>(last_read - first_read).count(), drain_cpu);
    std::printf("  first byte sent -> last byte read: %.3f s (sending took %.3f s)\n",
                seconds(last_read - first_sent), seconds(last_sent - first_sent));
    if (peak_kib >= 0)
        std::printf("peak memory per byte of the stream: %.3f bytes/byte (peak %ld KiB over a "
                    "baseline of %ld KiB; goal < 2.5)\n",
                    static_cast<double>(peak_kib - baseline_kib) * 1024 / BURST_BYTES, peak_kib,
                    baseline_kib);
    else
        std::printf("peak memory: /proc/self/clear_refs not writable, not measured\n");
    if (with_socat) {
        if (const auto reference = socat_transfer(pattern)) {
            std::printf("socat reference (same burst, socat -u TCP:... STDOUT into a pipe):\n");
            std::printf("  last byte sent -> last byte received: %.4f s; first byte sent -> last "
                        "byte received: %.3f s\n",
                        reference->after_last_sent, reference->total);
            std::printf("  ratio engine/socat: %.0fx after the last byte, %.1fx for the whole "
                        "transfer\n",
                        after_silence / reference->after_last_sent,
                        seconds(last_read - first_sent) / reference->total);
        } else {
            std::printf("socat reference: socat could not be run or lost bytes; not measured\n");
        }
    }
    return after_silence < 0.5 && peak_kib >= 0
            && (peak_kib - baseline_kib) * 1024.0 / BURST_BYTES < 2.5
        ? 0
        : 2;
}
