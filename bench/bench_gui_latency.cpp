// The GUI thread's event-loop delay while the received-text pane is fed at the design's full
// rate. A peer thread on 127.0.0.1 sends 1024 bytes every 0.01 s for 30 s (lines of 80
// characters and a line feed) to the window, connected as a TCP client. A 5 ms timer on the
// GUI thread records how late each of its ticks comes. Reported per phase: while the peer
// sends (the receive worker hands the stream over in bursts of 64 KiB, or 0.5 s, so the pane
// already receives), and after it, while the read poller drains what is left (1024 bytes per
// 0.01 s). Run twice, side by side: the pane keeping its 80 lines, then 100,000. Goal: p99
// under 50 ms.

#include "tandrel/receivedpane.h"
#include "tandrel/window.h"
#include "tessary/socket.h"
#include "windowflow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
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

constexpr int SEND_BYTES = 1024;
constexpr auto SEND_PERIOD = std::chrono::milliseconds(10);
constexpr int SEND_SECONDS = 30;
constexpr int SENDS = SEND_SECONDS * 1000 / 10;
constexpr qint64 TOTAL_BYTES = qint64(SENDS) * SEND_BYTES;
constexpr int TICK_MS = 5;
constexpr int LINE_CHARS = 80;

// The stream: lines of LINE_CHARS printable characters, each followed by a line feed.
QByteArray make_stream()
{
    QByteArray stream;
    stream.reserve(static_cast<int>(TOTAL_BYTES));
    for (int line = 0; stream.size() < TOTAL_BYTES; ++line) {
        QByteArray text = QByteArray::number(line).rightJustified(8, '0') + ' ';
        while (text.size() < LINE_CHARS)
            text += static_cast<char>('a' + (text.size() + line) % 26);
        stream += text + '\n';
    }
    stream.truncate(static_cast<int>(TOTAL_BYTES));
    return stream;
}

struct Percentiles {
    double p50, p99, max;
    size_t count;
};

Percentiles percentiles(std::vector<double> ms)
{
    if (ms.empty())
        return {0, 0, 0, 0};
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * ms.size()))]; };
    return {at(0.5), at(0.99), ms.back(), ms.size()};
}

void print(const char *phase, const Percentiles &p)
{
    std::printf("  %-34s p50 %6.2f ms  p99 %6.2f ms  max %7.2f ms  (%zu ticks)\n", phase, p.p50,
                p.p99, p.max, p.count);
}

// One run of the stream against the window's pane as it is set up: 0 when the goal is met,
// 2 when missed, 1 when the pane did not receive the stream intact.
int run(tandrel::Window &window, Socket &peer, const QByteArray &stream)
{
    std::printf("--- the pane keeping %d lines\n", window.received->line_cap());
    // Characters that have reached the pane, counted on the GUI thread like the pane's slot.
    qint64 shown = 0;
    Clock::time_point first_shown, last_shown;
    const QMetaObject::Connection counting =
        QObject::connect(&window.session(), &tandrel::Session::transcript_appended, &window,
                         [&](const tandrel::TranscriptEntries &entries) {
                             for (const tandrel::TranscriptEntry &entry : entries) {
                                 if (shown == 0)
                                     first_shown = Clock::now();
                                 shown += entry.text.value_or(QString()).size();
                                 last_shown = Clock::now();
                             }
                         });

    std::atomic<bool> sending{true};
    std::thread sender([&] {
        Clock::time_point next = Clock::now();
        for (int i = 0; i < SENDS; ++i) {
            peer.send_all(stream.mid(i * SEND_BYTES, SEND_BYTES));
            next += SEND_PERIOD;
            std::this_thread::sleep_until(next);
        }
        sending = false;
    });

    std::vector<double> while_sending, while_receiving, in_between;
    std::vector<std::pair<double, double>> late_ticks; // (seconds into the run, ms late)
    QElapsedTimer since_start;
    since_start.start();
    QElapsedTimer since_tick;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QEventLoop loop;
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(3 * SEND_SECONDS + 30);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double late = since_tick.nsecsElapsed() / 1e6 - TICK_MS;
        since_tick.restart();
        if (late > 20)
            late_ticks.emplace_back(since_start.elapsed() / 1e3, late);
        if (sending)
            while_sending.push_back(late);
        else if (shown > 0 && shown < TOTAL_BYTES)
            while_receiving.push_back(late);
        else
            in_between.push_back(late);
        if (shown >= TOTAL_BYTES || Clock::now() > give_up)
            loop.quit();
    });
    since_tick.start();
    tick.start(TICK_MS);
    loop.exec();
    sender.join();
    QObject::disconnect(counting);

    const QString pane = window.rx_text->text_window->toPlainText();
    const bool complete =
        shown == TOTAL_BYTES && pane.endsWith(QString::fromLatin1(stream.right(200)));

    const double receiving_s = std::chrono::duration<double>(last_shown - first_shown).count();
    std::printf("peer: %d bytes every 10 ms for %d s (%lld bytes, lines of %d characters)\n",
                SEND_BYTES, SEND_SECONDS, TOTAL_BYTES, LINE_CHARS);
    std::printf("pane: %lld characters shown in %.1f s (%.0f bytes/s), %d lines kept\n", shown,
                receiving_s, receiving_s > 0 ? shown / receiving_s : 0.0,
                window.rx_text->text_window->blockCount());
    std::printf("event-loop delay (lateness of a %d ms timer on the GUI thread):\n", TICK_MS);
    print("while the peer sends", percentiles(while_sending));
    print("while the pane receives", percentiles(while_receiving));
    std::vector<double> all = while_sending;
    all.insert(all.end(), while_receiving.begin(), while_receiving.end());
    all.insert(all.end(), in_between.begin(), in_between.end());
    const Percentiles overall = percentiles(all);
    print("whole run", overall);
    std::printf("  ticks more than 20 ms late: %zu;", late_ticks.size());
    for (const auto &[at, late] : late_ticks)
        std::printf(" %.0f ms at %.2f s;", late, at);
    std::printf(" (the peer stopped at %.1f s)\n", SEND_SECONDS + 0.0);
    if (!complete) {
        std::printf("FAILED: the pane did not receive the whole stream intact\n");
        return 1;
    }
    const Percentiles receiving = percentiles(while_receiving);
    return receiving.p99 < 50 && overall.p99 < 50 ? 0 : 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QByteArray stream = make_stream();

    auto listener = Socket::create(Socket::Type::Tcp);
    listener->bind("127.0.0.1", 0);
    listener->listen(1);
    tandrel::Window window;
    window.show();
    window.mode_buttons->mode_buttons[0]->setChecked(true); // TCP client
    windowflow::aim_at(window, listener->local_name().port);
    if (!windowflow::connect_window(window)) {
        std::printf("FAILED: the window did not connect\n");
        return 1;
    }
    auto peer = listener->accept();
    bool met = true;
    // Side by side: the pane keeping its 80 lines, then 100,000 (View, Scrollback).
    for (const int cap : {tandrel::Window::MAX_RX_LINES, tandrel::ReceivedPane::MAX_LINE_CAP}) {
        window.received->clear();
        window.received->set_line_cap(cap);
        const int status = run(window, *peer, stream);
        if (status == 1)
            return 1;
        met = met && status == 0;
    }
    window.connect_buttons->click_disconnect();
    return met ? 0 : 2;
}
