// One 64 MiB stream without a pause over loopback TCP into a client receive worker, drained
// as the worker announces it (the queue's data listener wakes the reader, which takes whole
// pieces). The worker hands the stream over in bursts of 64 KiB as it arrives (a tail that
// does not fill one waits for the 0.2 s of silence). Reports the time from the last byte sent
// to the last byte taken, and the peak memory per byte of the stream. Goals: < 0.5 s,
// < 2.5 bytes/byte.
// Then the lag of take_pieces() behind a sender paced at 1, 10 and 50 MB/s (2 s each): for
// every take, how long ago the sender had sent the last byte it took (the hand-over's delay)
// and the first (which includes the wait for the burst's end: its 64 KiB, or the silence).
// Then what ending a connection costs its caller when the queue is full (16 MiB nobody took)
// against an idle one: wall time and the caller's CPU time of end_connection().
// Then, as the reference, the same 64 MiB through socat (a TCP client relaying to its
// standard output, a pipe read here), timed the same way, unless socat is missing or the
// argument --no-socat is given.

#include "tessary/bytefifo.h"
#include "tessary/createconnections.h"
#include "tessary/diag.h"
#include "tessary/error.h"
#include "tessary/ipreceiveprocess.h"
#include "tessary/socket.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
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
#include <vector>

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

// Wakes a reader when the queue announces data.
class DataSignal {
public:
    explicit DataSignal(ByteFifo &fifo)
    {
        fifo.set_data_listener([this] {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ready_ = true;
            }
            changed_.notify_one();
        });
    }
    // Waits until data was announced since the last wait, at most timeout.
    void wait(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, timeout, [this] { return ready_; });
        ready_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
};

struct Connected {
    SocketPtr peer;
    SocketPtr mine;
};

Connected tcp_pair()
{
    auto listener = Socket::create(Socket::Type::Tcp);
    listener->bind("127.0.0.1", 0);
    listener->listen(1);
    auto mine = Socket::create(Socket::Type::Tcp);
    mine->connect("127.0.0.1", listener->local_name().port);
    return {listener->accept(), mine};
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// A sender paced at rate bytes/s for 2 s; the reader takes pieces as they are announced.
// For each take: now less the time at which the sender had sent the last byte taken.
void paced_lag(double megabytes_per_second)
{
    const auto [peer, mine] = tcp_pair();
    auto worker = std::make_shared<IpClientReceiveProcess>(mine, nullptr, false);
    DataSignal signal(*worker->rd_queue);
    worker->start();

    const double rate = megabytes_per_second * 1e6;
    const int chunk = rate >= 10e6 ? 16 * 1024 : 1024;
    const auto duration = std::chrono::seconds(2);
    const qint64 total = static_cast<qint64>(rate * 2);
    std::vector<std::pair<qint64, Clock::time_point>> sent_marks;
    sent_marks.reserve(static_cast<size_t>(total / chunk + 2));
    std::atomic<qint64> sent_total{0};
    std::thread sender([&] {
        const QByteArray block(chunk, 'p');
        const auto start = Clock::now();
        qint64 sent = 0;
        while (sent < total && Clock::now() - start < duration + std::chrono::seconds(1)) {
            std::this_thread::sleep_until(start
                                          + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(sent / rate)));
            peer->send_all(block);
            sent += chunk;
            sent_marks.emplace_back(sent, Clock::now());
        }
        sent_total = sent;
    });
    std::vector<std::pair<qint64, Clock::time_point>> taken_marks;
    taken_marks.reserve(100000);
    qint64 taken = 0;
    const auto give_up = Clock::now() + duration + std::chrono::seconds(5);
    while (Clock::now() < give_up && (sent_total == 0 || taken < sent_total)) {
        signal.wait(std::chrono::milliseconds(50));
        for (const ReceivedPiece &piece : worker->rd_queue->take_pieces(1 << 20)) {
            taken += piece.bytes.size();
            if (taken_marks.size() < taken_marks.capacity())
                taken_marks.emplace_back(taken, Clock::now());
        }
    }
    sender.join();
    worker->close();

    // When the sender had sent byte number `bytes` (counted from 1).
    const auto sent_at = [&](qint64 bytes) -> std::optional<Clock::time_point> {
        const auto mark = std::lower_bound(
            sent_marks.begin(), sent_marks.end(), bytes,
            [](const std::pair<qint64, Clock::time_point> &m, qint64 b) { return m.first < b; });
        if (mark == sent_marks.end())
            return std::nullopt;
        return mark->second;
    };
    std::vector<double> last_lags;
    std::vector<double> first_lags;
    qint64 before = 0;
    for (const auto &[bytes, at] : taken_marks) {
        if (const auto last = sent_at(bytes))
            last_lags.push_back(seconds(at - *last) * 1000);
        if (const auto first = sent_at(before + 1))
            first_lags.push_back(seconds(at - *first) * 1000);
        before = bytes;
    }
    std::printf("  %4.0f MB/s: %lld of %lld bytes in %zu takes; lag of the last byte taken: "
                "median %.1f, p99 %.1f, max %.1f ms; of the first: median %.1f, max %.1f ms\n",
                megabytes_per_second, taken, sent_total.load(), last_lags.size(),
                percentile(last_lags, 0.5), percentile(last_lags, 0.99), percentile(last_lags, 1.0),
                percentile(first_lags, 0.5), percentile(first_lags, 1.0));
}

struct EndCost {
    double wall_ms;
    double cpu_ms;
};

// Ends a TCP client connection whose queue holds `flood` bytes (0: idle), on this thread.
std::optional<EndCost> end_cost(bool flood)
{
    auto listener = Socket::create(Socket::Type::Tcp);
    listener->bind("127.0.0.1", 0);
    listener->listen(1);
    CreateConnections conn(QStringLiteral("tcpc"),
                           QStringLiteral("127.0.0.1:%1").arg(listener->local_name().port),
                           std::nullopt, false);
    SocketPtr device = listener->accept();
    std::atomic<bool> flooding{flood};
    std::thread sender([&] {
        const QByteArray block(64 * 1024, 'f');
        device->set_timeout(0.05);
        const auto give_up = Clock::now() + std::chrono::seconds(20);
        while (flooding && Clock::now() < give_up) {
            try {
                device->send(block);
            } catch (const SocketError &) {
            }
        }
    });
    const qint64 limit = IpReceiveProcess::RD_QUEUE_LIMIT;
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    while (flood && conn.received_queue()->size() < limit && Clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool full = !flood || conn.received_queue()->size() >= limit;
    const double cpu_before = thread_cpu_seconds();
    const auto before = Clock::now();
    conn.end_connection();
    const EndCost cost{seconds(Clock::now() - before) * 1000,
                       (thread_cpu_seconds() - cpu_before) * 1000};
    flooding = false;
    sender.join();
    if (!full)
        return std::nullopt;
    return cost;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    set_diag_stream(nullptr); // the connections' finished lines would clutter the figures
    const bool with_socat = !QCoreApplication::arguments().contains(QStringLiteral("--no-socat"));
    const QByteArray pattern = make_pattern();

    const auto [peer, mine] = tcp_pair();
    auto worker = std::make_shared<IpClientReceiveProcess>(mine, nullptr, false);
    DataSignal signal(*worker->rd_queue);
    worker->start();
    QThread::msleep(100);

    const long baseline_kib = status_kib("VmRSS");
    const bool peak_reset = reset_peak();

    Clock::time_point first_sent;
    Clock::time_point last_sent;
    std::thread sender([&, peer = peer] {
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
        signal.wait(std::chrono::milliseconds(100));
        for (const ReceivedPiece &piece : worker->rd_queue->take_pieces(1 << 20)) {
            if (drained == 0) {
                first_read = Clock::now();
                drain_cpu_start = thread_cpu_seconds();
            }
            intact = intact && matches(pattern, drained, piece.bytes);
            drained += piece.bytes.size();
            last_read = Clock::now();
        }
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
    std::printf("burst: %lld bytes in 1024-byte reads, taken as pieces when announced\n",
                BURST_BYTES);
    std::printf("last byte sent -> last byte taken: %.3f s (goal < 0.5 s)\n", after_silence);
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
    std::printf("lag of take_pieces() behind a paced sender (2 s each):\n");
    for (double rate : {1.0, 10.0, 50.0})
        paced_lag(rate);

    std::printf("end_connection() on the caller's thread, 5 runs each (median):\n");
    for (bool flood : {false, true}) {
        std::vector<double> wall;
        std::vector<double> cpu;
        for (int run = 0; run < 5; ++run) {
            if (const auto cost = end_cost(flood)) {
                wall.push_back(cost->wall_ms);
                cpu.push_back(cost->cpu_ms);
            }
        }
        std::printf("  %-28s %.1f ms wall, %.2f ms CPU of the caller (max %.1f ms wall, %.2f ms "
                    "CPU; %zu runs)\n",
                    flood ? "queue full (16 MiB untaken):" : "idle:", percentile(wall, 0.5),
                    percentile(cpu, 0.5), percentile(wall, 1.0), percentile(cpu, 1.0), wall.size());
    }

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
