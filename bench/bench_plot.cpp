// The Plot dock at the rate the issue sets, side by side with the plain window in one run: a
// device thread on 127.0.0.1 sends 10,000 lines a second of 4 numbers ("T=21.37 H=45.2
// V=3.304 I=17") to the window, connected as a TCP client. A 5 ms timer on the GUI thread
// records how late each tick comes. Phases, one after the other in the same window:
//
// 1. plain: the plot closed (its module not even loaded), LIVE_SECONDS at 10,000 lines/s;
// 2. plot: View, Plot shown (all kept in view), LIVE_SECONDS at 10,000 lines/s; then Export
//    CSV through its dialog: a row for every line sent;
// 3. fill: lines as fast as the window takes them until FILL_LINES have come, so that each
//    series holds its 1,000,000 points;
// 4. full: LIVE_SECONDS more at 10,000 lines/s with 1,000,000 points per series in view:
//    drawing decimated to the pixels; the series stay at their bound.
//
// Then tandrel-cli --values on a stream of CLI_LINES lines beside tandrel-cli printing the
// same stream as text: the time of each and the rows. Goals: GUI p99 < 50 ms in the live
// phases, no line missing from the CSV, 1,000,000 points per series kept, memory bounded.

#include "dialoganswer.h"
#include "windowflow.h"

#include "tandrel/plotdockloader.h"
#include "tandrel/window.h"
#include "tessary/socket.h"

#include <qcustomplot.h>

#include "resident.h"

#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

constexpr int LINES_PER_SECOND = 10000;
constexpr int LIVE_SECONDS = 10;
constexpr int FILL_LINES = 1050000;
constexpr int CLI_LINES = 1000000;
constexpr int TICK_MS = 5;
constexpr double P99_GOAL_MS = 50;
constexpr int POINTS_KEPT = 1000000;

QByteArray line(int k)
{
    char text[96];
    const int n = std::snprintf(text, sizeof text, "T=%.2f H=%.1f V=%.3f I=%d\n",
                                20 + 5 * std::sin(k / 5000.0), 45 + 10 * std::cos(k / 20000.0),
                                3.3 + (k % 50) / 1000.0, k % 100);
    return QByteArray(text, n);
}

// Lines from..to (exclusive): at the rate, or as fast as the socket takes them (rate 0).
void send_lines(tessary::Socket &peer, int from, int to, int rate)
{
    const Clock::time_point start = Clock::now();
    constexpr int BATCH = 100;
    for (int k = from; k < to; k += BATCH) {
        QByteArray batch;
        for (int j = k; j < std::min(to, k + BATCH); ++j)
            batch += line(j);
        peer.send_all(batch);
        if (rate > 0)
            std::this_thread::sleep_until(
                start + std::chrono::microseconds(qint64(k + BATCH - from) * 1000000 / rate));
    }
}

struct Lateness {
    double p50 = 0, p99 = 0, max = 0;
    double seconds = 0;
};

// Runs the event loop while the device sends lines from..to at rate; until done() or the limit.
template <typename Done>
Lateness while_sending(tessary::Socket &peer, int from, int to, int rate, Done done)
{
    std::thread device([&] { send_lines(peer, from, to, rate); });
    std::vector<double> late;
    QElapsedTimer since_tick, since_start;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QEventLoop loop;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        late.push_back(since_tick.nsecsElapsed() / 1e6 - TICK_MS);
        since_tick.restart();
        if (done() || since_start.elapsed() > 180000)
            loop.quit();
    });
    since_start.start();
    since_tick.start();
    tick.start(TICK_MS);
    loop.exec();
    device.join();
    std::sort(late.begin(), late.end());
    const auto at = [&late](double q) {
        return late.empty() ? 0.0 : late[std::min(late.size() - 1, size_t(q * late.size()))];
    };
    return {at(0.5), at(0.99), late.empty() ? 0.0 : late.back(), since_start.elapsed() / 1e3};
}

void print(const char *phase, const Lateness &l, bool goal)
{
    std::printf("  %-46s p50 %6.2f ms  p99 %6.2f ms  max %7.2f ms  (%.1f s)%s\n", phase, l.p50,
                l.p99, l.max, l.seconds, goal && l.p99 >= P99_GOAL_MS ? "  GOAL MISSED" : "");
}

// The CLI on a stream of lines: its time and the rows it printed.
struct CliRun {
    double seconds = -1;
    qint64 rows = -1;
};

CliRun run_cli(const QStringList &options)
{
    auto listener = tessary::Socket::create(tessary::Socket::Type::Tcp);
    listener->bind("127.0.0.1", 0);
    listener->listen(1);
    QByteArray stream;
    for (int k = 0; k < CLI_LINES; ++k)
        stream += line(k);
    QProcess cli;
    QElapsedTimer clock;
    clock.start();
    cli.start(QStringLiteral(TANDREL_CLI),
              options
                  + QStringList{QStringLiteral("tcp"),
                                QStringLiteral("127.0.0.1:%1").arg(listener->local_name().port)});
    cli.closeWriteChannel();
    std::thread device([&] {
        listener->set_timeout(10.0);
        tessary::SocketPtr peer = listener->accept();
        peer->send_all(stream);
        peer->close();
    });
    qint64 rows = 0;
    while (cli.state() != QProcess::NotRunning || cli.bytesAvailable() > 0) {
        cli.waitForReadyRead(100);
        rows += cli.readAllStandardOutput().count('\n');
        if (clock.elapsed() > 120000) {
            cli.kill();
            break;
        }
    }
    device.join();
    cli.waitForFinished(5000);
    return {clock.elapsed() / 1e3, rows};
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as it is measured
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir scratch;
    qputenv("XDG_CONFIG_HOME", scratch.path().toLocal8Bit());
    QApplication application(argc, argv);
    tandrel::Window window;
    window.show();

    auto listener = tessary::Socket::create(tessary::Socket::Type::Tcp);
    listener->bind("127.0.0.1", 0);
    listener->listen(1);
    windowflow::aim_at(window, listener->local_name().port);
    if (!windowflow::connect_window(window)) {
        std::printf("FAILED: the window did not connect\n");
        return 1;
    }
    listener->set_timeout(5.0);
    tessary::SocketPtr peer = listener->accept();
    qint64 received_lines = 0;
    QObject::connect(&window.session(), &tandrel::Session::transcript_appended, &window,
                     [&](const tandrel::TranscriptEntries &entries) {
                         for (const tandrel::TranscriptEntry &entry : entries)
                             received_lines += entry.bytes.count('\n');
                     });

    std::printf("the Plot dock: a device sending %d lines/s of 4 numbers to the window (TCP "
                "client, 127.0.0.1); lateness of a %d ms timer on the GUI thread:\n",
                LINES_PER_SECOND, TICK_MS);
    const int live_lines = LIVE_SECONDS * LINES_PER_SECOND;
    int sent = 0;
    const double plain_mib = resident_mib();
    const Lateness plain = while_sending(*peer, sent, sent + live_lines, LINES_PER_SECOND,
                                         [&] { return received_lines >= sent + live_lines; });
    sent += live_lines;
    print("plain window (plot closed)", plain, true);

    window.plot->action->trigger();
    QDockWidget *dock = window.plot->dock();
    auto *canvas = dock ? dock->findChild<QCustomPlot *>(QStringLiteral("plot_canvas")) : nullptr;
    if (!canvas) {
        std::printf("FAILED: no plot: %s\n", qPrintable(window.plot->error()));
        return 1;
    }
    const auto points = [canvas] {
        return canvas->graphCount() == 4 ? canvas->graph(3)->data()->size() : 0;
    };
    const Lateness plotted = while_sending(*peer, sent, sent + live_lines, LINES_PER_SECOND,
                                           [&] { return points() >= live_lines; });
    sent += live_lines;
    print("plot shown, everything in view", plotted, true);

    // Export CSV through its dialog: every line a row.
    const QString csv = scratch.filePath(QStringLiteral("values.csv"));
    QPushButton *export_csv = nullptr;
    for (QPushButton *button : dock->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("Export CSV..."))
            export_csv = button;
    }
    {
        DialogAnswer answer(csv);
        export_csv->click();
    }
    windowflow::process_until([&] { return export_csv->isEnabled() && QFile::exists(csv); });
    QFile file(csv);
    qint64 rows = -1;
    if (file.open(QIODevice::ReadOnly)) {
        rows = 0;
        while (!file.atEnd())
            rows += file.readLine().endsWith('\n');
        rows -= 1; // the header
    }
    std::printf("  Export CSV: %lld rows for %d lines the plot took: %s\n", rows, live_lines,
                rows == live_lines ? "none missing" : "LINES MISSING");

    const double before_fill_mib = resident_mib();
    const Lateness fill =
        while_sending(*peer, sent, FILL_LINES, 0, [&] { return received_lines >= FILL_LINES; });
    sent = FILL_LINES;
    print("filling, lines as fast as the window takes them", fill, false);
    std::printf("    %d lines in %.1f s: %.0f lines/s taken\n", FILL_LINES - 2 * live_lines,
                fill.seconds, (FILL_LINES - 2 * live_lines) / fill.seconds);
    windowflow::process_until([&] { return points() >= POINTS_KEPT; }, 30000);

    const int full_to = sent + live_lines;
    const Lateness full = while_sending(*peer, sent, full_to, LINES_PER_SECOND,
                                        [&] { return received_lines >= full_to; });
    print("full: 1,000,000 points per series in view", full, true);
    const int kept = points();
    std::printf("  points per series kept: %d (bound %d, let go in steps of 10,000): %s\n", kept,
                POINTS_KEPT, kept >= POINTS_KEPT && kept <= POINTS_KEPT + 10000 ? "met" : "MISSED");
    std::printf("  resident memory: %.0f MiB plain, %.0f MiB with the plot after %d lines, %.0f "
                "MiB with 4 x %d points\n",
                plain_mib, before_fill_mib, 2 * live_lines, resident_mib(), kept);
    window.close();
    windowflow::process_until([&] { return !window.isVisible(); });

    std::printf("tandrel-cli on %d lines of 4 numbers from 127.0.0.1:\n", CLI_LINES);
    const CliRun text = run_cli({});
    const CliRun values = run_cli({QStringLiteral("--values")});
    std::printf("  %-34s %6.2f s  %lld lines out\n", "as text", text.seconds, text.rows);
    std::printf("  %-34s %6.2f s  %lld rows%s\n", "--values (a CSV row a line)", values.seconds,
                values.rows, values.rows == CLI_LINES ? "" : "  LINES MISSING");
    const bool met = plain.p99 < P99_GOAL_MS && plotted.p99 < P99_GOAL_MS && full.p99 < P99_GOAL_MS
        && rows == live_lines && kept >= POINTS_KEPT && values.rows == CLI_LINES;
    std::printf("goals: %s\n", met ? "met" : "MISSED");
    return met ? 0 : 2;
}
