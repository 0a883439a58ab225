// The window against a device that floods it with short lines: a TCP client window and a peer
// thread on 127.0.0.1 that sends 10-byte lines ("000001234\n": nine characters and a line
// feed) at 50 MB/s, then as fast as the connection takes them, in each view of the
// View menu: the plain view first (the reference of the same run), then Timestamps, Show Sent
// Data, Show Control Characters, Hex View, and Timestamps with Hex View. Every 100 ms the
// window sends a line of its own and a timed note goes into the transcript where the session
// offers one, so that what is laid out holds both directions. Measured per view, side by side:
//   - the GUI thread's event-loop delay: lateness of a 5 ms timer (p50, p99, max);
//   - intake: bytes the session took from the device, per second of the phase;
//   - the pane's lag: from the phase's last byte sent to the pane having laid out the line
//     that holds it;
//   - Disconnect at the end of the full-speed phase, against Disconnect when idle.
// Goals in every view: p99 < 50 ms at 50 MB/s, intake at 50 MB/s at least 90% of the plain
// view's, Disconnect <= 1.2x idle. Exit status 0 when met, 2 when a goal is missed, 1 on
// failure.
//
// Usage: bench_short_lines [SECONDS]   (each phase; default 4)

#include "session/session.h"
#include "tandrel/receivedpane.h"
#include "tandrel/widgets.h"
#include "tandrel/window.h"
#include "tandrel/windowmenus.h"
#include "tessary/error.h"
#include "tessary/socket.h"
#include "windowflow.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace tessary;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int LINE_BYTES = 10;
constexpr int TICK_MS = 5;
// Long enough that a whole dump line of it (its characters column) says END END END.
const QByteArray END_LINE = QByteArray("END").repeated(16) + '\n';

double percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(q * values.size()))];
}

// Ten-byte lines, numbered from first: nine digits' worth of text and a line feed.
QByteArray lines_from(qint64 first, int count)
{
    QByteArray chunk;
    chunk.reserve(count * LINE_BYTES);
    for (int i = 0; i < count; ++i)
        chunk += QByteArray::number(first + i).rightJustified(LINE_BYTES - 1, '0', true) + '\n';
    return chunk;
}

// The peer: lines at bytes_per_second (0: as fast as they go) until stop; returns what it
// sent. The last line it sends is END_LINE.
qint64 flood(Socket &peer, double bytes_per_second, const std::atomic<bool> &stop)
{
    constexpr int LINES_PER_CHUNK = 6554; // about 64 KiB
    qint64 lines = 0;
    const Clock::time_point start = Clock::now();
    try {
        while (!stop) {
            if (bytes_per_second > 0) {
                const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
                if (lines * LINE_BYTES > bytes_per_second * elapsed) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    continue;
                }
            }
            peer.send_all(lines_from(lines, LINES_PER_CHUNK));
            lines += LINES_PER_CHUNK;
        }
        peer.send_all(END_LINE);
    } catch (const SocketError &) {
        // The window has disconnected.
    }
    return lines * LINE_BYTES;
}

struct View {
    const char *name;
    bool timestamps, show_sent, control_characters, hex;
};

constexpr View VIEWS[] = {
    {"plain (reference)", false, false, false, false},
    {"Timestamps", true, false, false, false},
    {"Show Sent Data", false, true, false, false},
    {"Show Control Characters", false, false, true, false},
    {"Hex View", false, false, false, true},
    {"Timestamps + Hex View", true, false, false, true},
};

void set_view(tandrel::Window &window, const View &view)
{
    tandrel::WindowMenus &menus = *window.menus;
    menus.timestamps_action->setChecked(view.timestamps);
    menus.show_sent_action->setChecked(view.show_sent);
    menus.control_characters_action->setChecked(view.control_characters);
    menus.hex_view_action->setChecked(view.hex);
}

struct Phase {
    double p50 = 0, p99 = 0, max = 0;
    double intake_mb_s = 0;
    double lag_ms = -1; // last byte sent to its line in the pane; -1: never there
};

struct Bench {
    tandrel::Window &window;
    Socket &peer;
    int seconds;
    qint64 taken = 0; // bytes the session took from the device

    // One phase of the flood: rate in bytes per second, 0 for full speed.
    Phase run(double rate)
    {
        Phase phase;
        std::atomic<bool> stop{false};
        std::atomic<bool> done{false};
        Clock::time_point last_sent;
        std::thread sender([&] {
            flood(peer, rate, stop);
            last_sent = Clock::now();
            done = true;
        });
        std::vector<double> late;
        QElapsedTimer since_tick;
        since_tick.start();
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            late.push_back(since_tick.nsecsElapsed() / 1e6 - TICK_MS);
            since_tick.restart();
        });
        // Both directions in the transcript, and the session's notes: a send of the window's
        // own and a note every 100 ms.
        QTimer sends;
        QObject::connect(&sends, &QTimer::timeout, [&] {
            window.session().send_text(QStringLiteral("PING"));
            window.session().note(QStringLiteral("a note amid the flood"));
        });
        tick.start(TICK_MS);
        sends.start(100);
        const qint64 taken_before = taken;
        QElapsedTimer clock;
        clock.start();
        windowflow::process_until([] { return false; }, seconds * 1000);
        const double elapsed_s = clock.nsecsElapsed() / 1e9;
        phase.intake_mb_s = (taken - taken_before) / elapsed_s / 1e6;
        sends.stop();
        stop = true;
        // The end line in the pane: everything sent before it has been dealt with.
        QPlainTextEdit &pane = *window.rx_text->text_window;
        const auto end_shown = [&] {
            QString tail;
            QTextBlock block = pane.document()->lastBlock();
            for (int i = 0; i < 5 && block.isValid(); ++i, block = block.previous())
                tail += block.text();
            return done && tail.contains(QLatin1String("ENDENDEND"));
        };
        if (windowflow::process_until(end_shown, 60 * 1000))
            phase.lag_ms =
                std::chrono::duration<double, std::milli>(Clock::now() - last_sent).count();
        tick.stop();
        sender.join();
        phase.p50 = percentile(late, 0.5);
        phase.p99 = percentile(late, 0.99);
        phase.max = percentile(late, 1.0);
        return phase;
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 4;

    auto listener = Socket::create(Socket::Type::Tcp);
    listener->bind("127.0.0.1", 0);
    listener->listen(1);
    tandrel::Window window;
    window.show();
    windowflow::aim_at(window, listener->local_name().port);

    const std::optional<std::vector<double>> idle_disconnect_ms =
        windowflow::idle_disconnect_ms(window, *listener);
    if (!idle_disconnect_ms) {
        std::printf("FAILED: the window did not connect\n");
        return 1;
    }
    const double idle_ms = percentile(*idle_disconnect_ms, 0.5);

    std::printf("10-byte lines, %d s a phase; GUI delay = lateness of a %d ms timer\n", seconds,
                TICK_MS);
    std::printf("%-25s %-10s %8s %8s %9s %12s %10s %11s\n", "view", "rate", "p50 ms", "p99 ms",
                "max ms", "intake MB/s", "lag ms", "Disconnect");
    bool met = true;
    double reference_intake = 0;
    for (const View &view : VIEWS) {
        set_view(window, view);
        window.received->clear();
        if (!windowflow::connect_window(window)) {
            std::printf("FAILED: the window did not connect\n");
            return 1;
        }
        auto peer = listener->accept();
        Bench bench{window, *peer, seconds};
        const QMetaObject::Connection counting = QObject::connect(
            &window.session(), &tandrel::Session::counters_changed, &window,
            [&bench](const tandrel::ByteCounters &counters) { bench.taken = counters.received; });
        for (const double rate : {50e6, 0.0}) {
            const Phase phase = bench.run(rate);
            double disconnect_ms = 0;
            if (rate == 0) {
                // Disconnect while the device still floods.
                std::atomic<bool> stop{false};
                std::thread flooding([&] { flood(*peer, 0, stop); });
                windowflow::process_until([] { return false; }, 1000);
                QElapsedTimer timer;
                timer.start();
                window.connect_buttons->click_disconnect();
                disconnect_ms = timer.nsecsElapsed() / 1e6;
                stop = true;
                peer->close();
                flooding.join();
            }
            std::printf("%-25s %-10s %8.1f %8.1f %9.1f %12.1f %10.0f", view.name,
                        rate > 0 ? "50 MB/s" : "full speed", phase.p50, phase.p99, phase.max,
                        phase.intake_mb_s, phase.lag_ms);
            if (rate == 0)
                std::printf(" %7.1f ms (idle %.1f ms)\n", disconnect_ms, idle_ms);
            else
                std::printf("\n");
            if (rate > 0) {
                if (&view == &VIEWS[0])
                    reference_intake = phase.intake_mb_s;
                met = met && phase.p99 < 50 && phase.lag_ms >= 0
                    && phase.intake_mb_s >= 0.9 * reference_intake;
            } else {
                met = met && disconnect_ms <= 1.2 * idle_ms && phase.lag_ms >= 0;
            }
        }
        QObject::disconnect(counting);
    }
    std::printf("%s\n", met ? "all goals met" : "GOAL MISSED");
    return met ? 0 : 2;
}
