// The window against a device that streams lines and never pauses: a peer thread on 127.0.0.1
// sends one line (about 40 bytes, CRLF) every 100 ms for 6 s to the window, connected as a TCP
// client. Measured side by side in one run, first with the receive workers as they were (whole
// lines not handed over early: the reference), then as they are:
//   - last byte to pane: from the send of a line returning to the pane having been given the
//     batch that holds the line (the pane's own slot runs first);
//   - time of a line vs its first byte: the time the transcript gives the line (what
//     Timestamps shows) against the wall clock just before the device sent it. Now: the line's
//     own time. In the reference, as Timestamps showed it then: the time of the burst's first
//     line for every line (the pieces of a burst that never pauses had no time of their own),
//     and, for comparison, the time of the piece that holds the line.
// Goals: last byte to pane <= 0.3 s and a line's time within 10 ms of its first byte, for every
// line. Exit status 0 when met, 2 when a goal is missed, 1 on failure.

#include "linedevice.h"
#include "loopback.h"
#include "session/session.h"
#include "tandrel/window.h"
#include "tessary/bytefifo.h"
#include "tessary/error.h"
#include "tessary/ipreceiveprocess.h"
#include "tessary/socket.h"
#include "windowflow.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace tessary;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int LINES = 60;
constexpr auto LINE_PERIOD = std::chrono::milliseconds(100);

QByteArray line(int k)
{
    return "line " + QByteArray::number(k).rightJustified(5, '0') + " T=21."
        + QByteArray::number(k % 10) + "C P=1013hPa RH=41%\r\n";
}

struct Figures {
    std::vector<double> to_pane_ms;
    std::vector<double> time_off_ms;
    std::vector<double> piece_time_off_ms; // the time of the line's piece instead
};

double percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(q * values.size()))];
}

double largest(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// One run: connect, let the device stream, collect when each line reached the pane and the time
// the transcript gives it.
std::optional<Figures> run(tandrel::Window &window, Socket &listener, bool hand_over_lines)
{
    testing::hand_over_lines(hand_over_lines);
    if (!windowflow::connect_window(window))
        return std::nullopt;
    const SocketPtr peer = listener.accept();

    std::vector<Clock::time_point> shown;
    std::vector<qint64> line_time;
    std::vector<qint64> piece_time;
    QByteArray received;
    qint64 burst_time = 0;
    QObject receiver;
    QObject::connect(
        &window.session(), &tandrel::Session::transcript_appended, &receiver,
        [&](const tandrel::TranscriptEntries &entries) {
            const Clock::time_point now = Clock::now();
            for (const tandrel::TranscriptEntry &entry : entries) {
                if (entry.direction != tandrel::Direction::Received)
                    continue;
                if (!entry.continues)
                    burst_time = entry.time_ms;
                // A line that an earlier entry began has its time already.
                const bool starts_line = received.isEmpty() || received.endsWith('\n');
                const QVector<std::optional<qint64>> times = tandrel::line_times(entry);
                for (int i = starts_line ? 0 : 1; i < times.size(); ++i) {
                    // The reference shows one time per burst, its first line's.
                    line_time.push_back(hand_over_lines && times[i] ? *times[i] : burst_time);
                    piece_time.push_back(entry.time_ms);
                }
                received += entry.bytes;
            }
            while (int(shown.size()) < received.count('\n'))
                shown.push_back(now);
        });
    linedevice::LineDevice device(LINES, LINE_PERIOD, line, [&peer](const QByteArray &bytes) {
        try {
            peer->send_all(bytes);
        } catch (const SocketError &) {
            // The window has gone.
        }
    });
    windowflow::process_until([&] { return device.sent() == LINES && int(shown.size()) >= LINES; },
                              int(LINES * LINE_PERIOD.count()) + 10000);
    device.join();
    window.connect_buttons->click_disconnect();
    windowflow::wait_for_flow_end(window);
    if (int(shown.size()) < LINES || int(line_time.size()) < LINES
        || int(piece_time.size()) < LINES)
        return std::nullopt;
    Figures figures;
    for (int k = 0; k < LINES; ++k) {
        figures.to_pane_ms.push_back(
            std::chrono::duration<double, std::milli>(shown[size_t(k)] - device.returned_at(k))
                .count());
        figures.time_off_ms.push_back(
            double(std::llabs(line_time[size_t(k)] - device.sent_at_ms(k))));
        figures.piece_time_off_ms.push_back(
            double(std::llabs(piece_time[size_t(k)] - device.sent_at_ms(k))));
    }
    return figures;
}

void print(const char *name, const Figures &figures, bool with_pieces)
{
    std::printf("  %-34s last byte to pane: p50 %5.0f ms, max %5.0f ms; line's time vs its first "
                "byte: p50 %5.0f ms, max %5.0f ms\n",
                name, percentile(figures.to_pane_ms, 0.5), largest(figures.to_pane_ms),
                percentile(figures.time_off_ms, 0.5), largest(figures.time_off_ms));
    if (with_pieces)
        std::printf("  %-34s (the time of the line's piece instead: p50 %5.0f ms, max %5.0f ms)\n",
                    "", percentile(figures.piece_time_off_ms, 0.5),
                    largest(figures.piece_time_off_ms));
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const SocketPtr listener = loopback::bound_tcp();
    listener->listen(1);
    tandrel::Window window;
    window.show();
    windowflow::aim_at(window, listener->local_name().port);

    std::printf("a device that sends a line every %lld ms without a pause, %d lines, TCP client "
                "window:\n",
                static_cast<long long>(LINE_PERIOD.count()), LINES);
    const std::optional<Figures> before = run(window, *listener, false);
    const std::optional<Figures> now = run(window, *listener, true);
    if (!before || !now) {
        std::printf("FAILED: a run did not show every line\n");
        return 1;
    }
    print("reference (lines not handed over):", *before, true);
    print("lines as they complete:", *now, false);
    const bool met = largest(now->to_pane_ms) <= 300 && largest(now->time_off_ms) <= 10;
    std::printf("goals (last byte to pane <= 300 ms, line's time within 10 ms): %s\n",
                met ? "met" : "MISSED");
    return met ? 0 : 2;
}
