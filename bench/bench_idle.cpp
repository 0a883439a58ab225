// CPU used by an open, idle connection over 10 s: first the engine alone in each of the four
// modes (CreateConnections with a reader that sleeps until the queue's data listener wakes
// it, as an event-driven reader does), then the engine with the window's read poller
// (DeviceReadProcess, no window), then the whole window connected as a TCP client. Measured as
// process CPU time (user + system) while the GUI thread sits in its event loop; the per-thread
// split comes from the scheduler's accounting. The window is measured twice: bare, then with the
// failure report installed as the program's main() installs it (its trace capture runs for every
// failure constructed). Goal: under 1% of one core. The peer is a listener on 127.0.0.1.

#include "session/devicereadprocess.h"
#include "shell/excepthook.h"
#include "tandrel/window.h"
#include "tessary/bytefifo.h"
#include "tessary/createconnections.h"
#include "tessary/socket.h"
#include "windowflow.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMainWindow>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <time.h>

using namespace tessary;

namespace {

constexpr int MEASURE_MS = 10000;

double process_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double wall_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// CPU nanoseconds per thread of this process, keyed by thread id, with the thread's name.
std::map<QString, std::pair<QString, double>> thread_cpu()
{
    std::map<QString, std::pair<QString, double>> result;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile stat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        const double ns =
            QString::fromUtf8(stat.readAll()).split(QLatin1Char(' ')).value(0).toDouble();
        result[tid] = {name, ns};
    }
    return result;
}

void run_event_loop_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop for MEASURE_MS and prints the CPU used, in total and per thread.
double measure(const char *what)
{
    const auto threads_before = thread_cpu();
    const double cpu_before = process_cpu_seconds();
    const double wall_before = wall_seconds();
    run_event_loop_for(MEASURE_MS);
    const double cpu = process_cpu_seconds() - cpu_before;
    const double wall = wall_seconds() - wall_before;
    const auto threads_after = thread_cpu();

    const double percent = 100.0 * cpu / wall;
    std::printf("%s: %.3f s CPU in %.2f s = %.2f%% of one core\n", what, cpu, wall, percent);
    for (const auto &[tid, after] : threads_after) {
        const auto before = threads_before.find(tid);
        const double used =
            (after.second - (before == threads_before.end() ? 0 : before->second.second)) / 1e9;
        if (used > 0.0005)
            std::printf("    thread %-16s %.3f s = %.2f%%\n", qPrintable(after.first), used,
                        100.0 * used / wall);
    }
    return percent;
}

// The peer: a listener on 127.0.0.1 with a port chosen by the platform.
SocketPtr listening_peer()
{
    auto listener = Socket::create(Socket::Type::Tcp);
    listener->bind("127.0.0.1", 0);
    listener->listen(1);
    return listener;
}

// An open connection in mode with a reader thread that waits for the data listener.
double engine_alone(const char *mode)
{
    const bool server = mode == QLatin1String("tcps") || mode == QLatin1String("udps");
    const bool tcp = mode == QLatin1String("tcpc") || mode == QLatin1String("tcps");
    SocketPtr peer = tcp ? listening_peer() : Socket::create(Socket::Type::Udp);
    if (!tcp)
        peer->bind("127.0.0.1", 0);
    int port = peer->local_name().port;
    if (server) {
        auto probe = Socket::create(tcp ? Socket::Type::Tcp : Socket::Type::Udp);
        probe->bind("127.0.0.1", 0);
        port = probe->local_name().port;
    }
    const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(port);
    auto connection = std::make_shared<CreateConnections>(
        QString::fromLatin1(mode), server ? std::nullopt : std::optional(endpoint),
        server ? std::optional(endpoint) : std::nullopt, false);
    SocketPtr accepted;
    if (mode == QLatin1String("tcpc"))
        accepted = peer->accept();

    std::mutex mutex;
    std::condition_variable announced;
    bool data = false;
    std::atomic<bool> stop{false};
    connection->received_queue()->set_data_listener([&] {
        std::lock_guard<std::mutex> lock(mutex);
        data = true;
        announced.notify_one();
    });
    std::thread reader([&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stop) {
            announced.wait(lock, [&] { return data || stop; });
            data = false;
            lock.unlock();
            connection->received_queue()->take_pieces(1 << 20);
            lock.lock();
        }
    });
    run_event_loop_for(200);
    const double percent =
        measure(qPrintable(QStringLiteral("engine alone (%1), event-driven reader").arg(mode)));
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        announced.notify_one();
    }
    reader.join();
    connection->end_connection();
    return percent;
}

double engine_and_poller()
{
    auto listener = listening_peer();
    const QString remote = QStringLiteral("127.0.0.1:%1").arg(listener->local_name().port);
    auto connection =
        std::make_shared<CreateConnections>(QStringLiteral("tcpc"), remote, std::nullopt, false);
    auto accepted = listener->accept();
    auto poller = std::make_unique<tandrel::DeviceReadProcess>(connection);
    poller->start();
    run_event_loop_for(200);
    const double percent = measure("receive worker + read poller (tcpc, no window)");
    connection->end_connection();
    poller->close();
    return percent;
}

// The floor: a Qt main window that shows nothing and does nothing.
double bare_window()
{
    QMainWindow window;
    window.resize(600, 500);
    window.show();
    run_event_loop_for(200);
    return measure("bare Qt main window, for comparison");
}

double whole_window(const char *what)
{
    auto listener = listening_peer();
    tandrel::Window window;
    window.show();
    window.mode_buttons->mode_buttons[0]->setChecked(true); // TCP client
    windowflow::aim_at(window, listener->local_name().port);
    if (!windowflow::connect_window(window)) {
        std::printf("FAILED: the window did not connect\n");
        return 100;
    }
    auto accepted = listener->accept();
    run_event_loop_for(200);
    const double percent = measure(what);
    window.connect_buttons->click_disconnect();
    return percent;
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("idle CPU over %d s per case\n", MEASURE_MS / 1000);
    double engine = 0;
    for (const char *mode : {"tcpc", "tcps", "udpc", "udps"})
        engine = std::max(engine, engine_alone(mode));
    engine = std::max(engine, engine_and_poller());
    const double bare = bare_window();
    const double window = whole_window("whole window connected as TCP client");
    tandrel::install_excepthook();
    const double program = whole_window("whole window, failure report installed (as main does)");
    // The connected program idles like a window that does nothing: at most 0.1% of a core, and
    // within twice a bare Qt window's cost (a floor of a hundredth of a percent, below which
    // the two are noise).
    const bool met =
        engine < 0.1 && window < 0.1 && program < 0.1 && program <= 2 * std::max(bare, 0.01);
    std::printf("connected program %.2f%%, bare Qt window %.2f%%: %s\n", program, bare,
                met ? "goals met (<= 0.1%, within 2x the bare window)" : "GOAL MISSED");
    return met ? 0 : 2;
}
