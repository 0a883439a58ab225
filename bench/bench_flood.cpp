// The window against a device that floods it: a TCP client window and a peer thread on
// 127.0.0.1 that sends numbered lines at 1, 10 and 50 MB/s for a few seconds each, with a marker
// line every 100 ms, in text view and then in hex view, each with the pane keeping its 80 lines
// and then 100,000 (View, Scrollback). Measured side by side:
//   - pane lag: from the marker's send returning to the pane having dealt with it: when the
//     pane has been given a batch and writes it at once, then; when it gathers (hex view; text
//     view while writing is slow), at the pane's next change, when what it gathered goes in
//     (shown, or counted in a line that says how many lines it left out);
//   - the GUI thread's event-loop delay: lateness of a 5 ms timer, p99;
//   - resident memory while flooded, over the connected idle window;
//   - Disconnect while flooded, against Disconnect when idle;
//   - 20 MB as fast as the connection takes them, then a marker: its time to the pane after
//     the last write.
// Goals: lag <= 0.2 s at each rate, p99 < 50 ms, memory <= idle + 40 MB (with 100,000 lines
// kept: + 120 MB more, what Qt's document of those lines takes at its peak, its text buffer
// grown and not yet compacted), Disconnect <= 1.2x idle, the marker within 2 s. Exit status
// 0 when met, 2 when a goal is missed, 1 on failure.

#include "session/session.h"
#include "tandrel/receivedpane.h"
#include "tandrel/widgets.h"
#include "tandrel/window.h"
#include "tessary/error.h"
#include "tessary/socket.h"
#include "windowflow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace tessary;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int RATE_SECONDS = 4;
constexpr int MARKER_EVERY_MS = 100;
// The pane's line caps measured: the window's own, and the most Scrollback offers.
constexpr int LINE_CAPS[] = {tandrel::Window::MAX_RX_LINES, tandrel::ReceivedPane::MAX_LINE_CAP};
// What 100,000 lines of the flood (81 characters each) take in the pane, at most.
constexpr long KEPT_LINES_KIB_PER_100000 = 120 * 1024;

long resident_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

double percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(q * values.size()))];
}

// Markers sent and the moment each send returned.
struct Markers {
    std::mutex mutex;
    std::map<int, Clock::time_point> sent;
    std::map<int, Clock::time_point> shown;
    std::vector<int> awaiting_dump; // given to the pane in hex view, not yet in its text
};

// The peer: numbered lines at bytes_per_second for seconds, a marker line every 100 ms (or, with
// bytes_per_second 0, `total` bytes as fast as they go and then one marker).
void flood(Socket &peer, double bytes_per_second, int seconds, qint64 total, Markers &markers,
           int first_marker, std::atomic<bool> &stop)
try {
    QByteArray line(80, 'x');
    line[79] = '\n';
    int marker = first_marker;
    qint64 sent = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point next_marker = start + std::chrono::milliseconds(MARKER_EVERY_MS);
    const auto send_marker = [&] {
        peer.send_all("MARK " + QByteArray::number(marker).rightJustified(6, '0') + '\n');
        const std::lock_guard<std::mutex> lock(markers.mutex);
        markers.sent[marker++] = Clock::now();
    };
    while (!stop) {
        const auto elapsed = Clock::now() - start;
        if (bytes_per_second <= 0 ? sent >= total : elapsed >= std::chrono::seconds(seconds))
            break;
        QByteArray chunk;
        const qint64 due = bytes_per_second <= 0
            ? sent + 65536
            : qint64(bytes_per_second * std::chrono::duration<double>(elapsed).count());
        while (sent + chunk.size() < due) {
            QByteArray numbered = line;
            const QByteArray number = QByteArray::number(sent + chunk.size());
            numbered.replace(0, number.size(), number);
            chunk += numbered;
        }
        peer.send_all(chunk);
        sent += chunk.size();
        if (bytes_per_second > 0 && Clock::now() >= next_marker) {
            send_marker();
            next_marker += std::chrono::milliseconds(MARKER_EVERY_MS);
        }
        if (bytes_per_second > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (bytes_per_second <= 0)
        send_marker();
} catch (const SocketError &) {
    // The window has disconnected.
}

// Markers in a batch the pane has just been given (the pane's own slot runs first): in the
// pane now, unless it gathers them for its next change.
void note_markers(const tandrel::TranscriptEntries &entries, bool gathering, Markers &markers)
{
    const Clock::time_point now = Clock::now();
    const std::lock_guard<std::mutex> lock(markers.mutex);
    for (const tandrel::TranscriptEntry &entry : entries) {
        for (int at = entry.bytes.indexOf("MARK "); at >= 0;
             at = entry.bytes.indexOf("MARK ", at + 5)) {
            const int number = entry.bytes.mid(at + 5, 6).toInt();
            if (gathering)
                markers.awaiting_dump.push_back(number);
            else
                markers.shown.emplace(number, now);
        }
    }
}

void note_dumped(Markers &markers)
{
    const Clock::time_point now = Clock::now();
    const std::lock_guard<std::mutex> lock(markers.mutex);
    for (const int number : markers.awaiting_dump)
        markers.shown.emplace(number, now);
    markers.awaiting_dump.clear();
}

struct Phase {
    std::vector<double> lags_ms;
    std::vector<double> late_ms;
    long peak_kib = 0;
    // Characters received, and those the pane laid out (put into its document).
    qint64 received = 0;
    qint64 laid_out = 0;
};

// Which marker was the latest: "last" when the device's last one of the phase (its burst ends
// only with the 0.2 s of silence after it), else its number in the phase.
QString slowest_marker(const Phase &phase)
{
    if (phase.lags_ms.empty())
        return QStringLiteral("-");
    const auto slowest = std::max_element(phase.lags_ms.begin(), phase.lags_ms.end());
    const auto index = slowest - phase.lags_ms.begin();
    return index + 1 == qsizetype(phase.lags_ms.size())
        ? QStringLiteral("last")
        : QStringLiteral("%1/%2").arg(index + 1).arg(phase.lags_ms.size());
}

// Of the characters received, the share the pane laid out (text view).
QString laid_out_share(const Phase &phase)
{
    return phase.received > 0
        ? QString::number(100.0 * phase.laid_out / phase.received, 'f', 1) + QLatin1Char('%')
        : QStringLiteral("-");
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bool met = true;

    auto listener = Socket::create(Socket::Type::Tcp);
    listener->bind("127.0.0.1", 0);
    listener->listen(1);
    tandrel::Window window;
    window.show();
    windowflow::aim_at(window, listener->local_name().port);

    // Disconnect when idle, for comparison.
    const std::optional<std::vector<double>> idle_disconnect_ms =
        windowflow::idle_disconnect_ms(window, *listener);
    if (!idle_disconnect_ms) {
        std::printf("FAILED: the window did not connect\n");
        return 1;
    }
    if (!windowflow::connect_window(window))
        return 1;
    auto peer = listener->accept();
    windowflow::process_until([] { return false; }, 500);
    const long idle_kib = resident_kib();

    Markers markers;
    qint64 received = 0;
    qint64 laid_out = 0;
    QObject::connect(&window.session(), &tandrel::Session::transcript_appended, &window,
                     [&](const tandrel::TranscriptEntries &entries) {
                         note_markers(entries, window.received->gathering(), markers);
                         for (const tandrel::TranscriptEntry &entry : entries)
                             received += entry.bytes.size();
                     });
    QTextDocument &document = *window.rx_text->text_window->document();
    QObject::connect(&document, &QTextDocument::contentsChanged, &window,
                     [&] { note_dumped(markers); });
    QObject::connect(&document, &QTextDocument::contentsChange, &window,
                     [&](int, int, int added) { laid_out += added; });
    const auto run_phase = [&](double rate, qint64 total, int first_marker) {
        Phase phase;
        const qint64 received_before = received;
        const qint64 laid_out_before = laid_out;
        std::atomic<bool> stop{false};
        std::atomic<bool> finished{false};
        std::thread sender([&] {
            flood(*peer, rate, RATE_SECONDS, total, markers, first_marker, stop);
            finished = true;
        });
        QElapsedTimer since_tick;
        since_tick.start();
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            phase.late_ms.push_back(since_tick.nsecsElapsed() / 1e6 - 5);
            since_tick.restart();
            phase.peak_kib = std::max(phase.peak_kib, resident_kib());
        });
        tick.start(5);
        // Until the peer is done and its last marker stands in the pane (or 20 s more).
        windowflow::process_until(
            [&] {
                if (!finished)
                    return false;
                const std::lock_guard<std::mutex> lock(markers.mutex);
                return !markers.sent.empty()
                    && markers.shown.count(markers.sent.rbegin()->first) > 0;
            },
            (RATE_SECONDS + 20) * 1000);
        // A window that fell far behind is drained before the peer is joined: its send may
        // wait for the window to read.
        stop = true;
        windowflow::process_until([&] { return finished.load(); }, 60 * 1000);
        sender.join();
        phase.received = received - received_before;
        phase.laid_out = laid_out - laid_out_before;
        const std::lock_guard<std::mutex> lock(markers.mutex);
        for (const auto &[number, at] : markers.sent) {
            if (number < first_marker)
                continue;
            const auto shown = markers.shown.find(number);
            phase.lags_ms.push_back(
                shown == markers.shown.end()
                    ? 1e9
                    : std::chrono::duration<double, std::milli>(shown->second - at).count());
        }
        return phase;
    };

    std::printf("%-36s %12s %12s %8s %14s %14s %10s\n", "", "lag p50", "lag max", "(marker)",
                "GUI delay p99", "RSS over idle", "laid out");
    int first_marker = 0;
    for (const int cap : LINE_CAPS) {
        for (const bool hex : {false, true}) {
            window.received->set_hex_view(hex);
            window.received->clear();
            window.received->set_line_cap(cap);
            const long memory_goal_kib = 40 * 1024 + KEPT_LINES_KIB_PER_100000 * cap / 100000;
            for (const double mb_per_s : {1.0, 10.0, 50.0}) {
                const Phase phase = run_phase(mb_per_s * 1e6, 0, first_marker);
                first_marker += 1000;
                const double lag_max = percentile(phase.lags_ms, 1.0);
                const double late_p99 = percentile(phase.late_ms, 0.99);
                const long over_kib = phase.peak_kib - idle_kib;
                std::printf("%4.0f MB/s for %d s, %-4s %6d lines %9.1f ms %9.1f ms %8s %11.1f ms "
                            "%11.1f MB %9s\n",
                            mb_per_s, RATE_SECONDS, hex ? "hex" : "text", cap,
                            percentile(phase.lags_ms, 0.5), lag_max,
                            qPrintable(slowest_marker(phase)), late_p99, over_kib / 1024.0,
                            hex ? "-" : qPrintable(laid_out_share(phase)));
                met = met && lag_max <= 200 && late_p99 < 50 && over_kib <= memory_goal_kib;
            }

            // 20 MB as fast as they go, then a marker.
            const Phase burst = run_phase(0, 20 * 1000 * 1000, first_marker);
            first_marker += 1000;
            const double marker_ms = percentile(burst.lags_ms, 1.0);
            std::printf("20 MB at full speed, then a marker, %s, %d lines: in the pane %.0f ms "
                        "after the last write (goal < 2000 ms); GUI delay p99 %.1f ms\n",
                        hex ? "hex" : "text", cap, marker_ms, percentile(burst.late_ms, 0.99));
            met = met && marker_ms < 2000;
        }
    }
    window.received->set_hex_view(false);
    window.received->set_line_cap(tandrel::Window::MAX_RX_LINES);

    // Disconnect while flooded.
    std::atomic<bool> stop{false};
    Markers unused;
    std::thread flooding([&] { flood(*peer, 50e6, 30, 0, unused, 0, stop); });
    windowflow::process_until([] { return false; }, 1500);
    QElapsedTimer timer;
    timer.start();
    window.connect_buttons->click_disconnect();
    const double flooded_ms = timer.nsecsElapsed() / 1e6;
    stop = true;
    peer->close();
    flooding.join();
    const double idle_ms = percentile(*idle_disconnect_ms, 0.5);
    std::printf("Disconnect: %.1f ms while flooded at 50 MB/s, %.1f ms idle (median of 5); "
                "ratio %.2f (goal <= 1.2)\n",
                flooded_ms, idle_ms, flooded_ms / idle_ms);
    met = met && flooded_ms <= 1.2 * idle_ms;
    std::printf("%s\n", met ? "all goals met" : "GOAL MISSED");
    return met ? 0 : 2;
}
