// Start-up to the main window shown: runs itself several times as a child process; each
// child goes through the program's start-up (logging set up, images registered, failure
// report installed, TRACE added, TandrelApplication built) and reports, in milliseconds
// from entering main: the application object built with its window visible, and the first
// pass of the event loop at which the window is exposed on the screen. Process creation
// and loading before main are reported from the kernel's start time (10 ms grain).
// Run with QT_QPA_PLATFORM=offscreen (the default here) or under an X server (xvfb-run).

#include "tandrelapplication.h"

#include "shell/excepthook.h"
#include "shell/logging.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <vector>

// Outside any namespace: the resource initialiser is declared where it is used.
static void register_images() { Q_INIT_RESOURCE(resources); }

namespace {

constexpr int RUNS = 7;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds from the kernel's start of this process to now (grain: one clock tick).
double ms_since_process_start()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double start_ticks = fields.value(19).toDouble(); // field 22 of the whole line
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double now_ms = now.tv_sec * 1e3 + now.tv_nsec / 1e6;
    return now_ms - start_ticks * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int child()
{
    const Clock::time_point entered = Clock::now();
    const double before_main = ms_since_process_start();
    tandrel::logging::setup();
    register_images();
    tandrel::install_excepthook();
    tandrel::addLoggingLevel("TRACE", 5);
    int app_argc = 1;
    char program[] = "tandrel";
    char *app_argv[] = {program, nullptr};
    TandrelApplication application(app_argc, app_argv);
    const double built = ms_since(entered);
    if (!application.window || !application.window->isVisible()) {
        std::printf("FAILED: no visible window\n");
        return 1;
    }
    double exposed = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWindow *handle = application.window->windowHandle();
        if (handle && handle->isExposed()) {
            exposed = ms_since(entered);
            QCoreApplication::exit(0);
        } else if (ms_since(entered) > 10000) {
            QCoreApplication::exit(1);
        }
    });
    poll.start(0);
    const int status = application.exec();
    std::printf("%.1f %.1f %.1f\n", before_main, built, exposed);
    return status;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return child();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    std::vector<double> before_main, built, exposed;
    for (int run = 0; run < RUNS; ++run) {
        QProcess process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--child")});
        if (!process.waitForFinished(30000) || process.exitCode() != 0) {
            std::printf("FAILED: run %d: %s\n", run, process.readAllStandardError().constData());
            return 1;
        }
        const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
        const QList<QByteArray> figures = lines.last().split(' ');
        before_main.push_back(figures.value(0).toDouble());
        built.push_back(figures.value(1).toDouble());
        exposed.push_back(figures.value(2).toDouble());
    }
    std::printf("start-up to the main window, median of %d runs (platform %s):\n", RUNS,
                qEnvironmentVariableIsSet("QT_QPA_PLATFORM")
                    ? qgetenv("QT_QPA_PLATFORM").constData()
                    : "xcb");
    std::printf("  process start -> main: %.0f ms (10 ms grain)\n", median(before_main));
    std::printf("  main -> TandrelApplication built, window shown (isVisible): %.1f ms\n",
                median(built));
    std::printf(
        "  main -> window exposed in the running event loop: %.1f ms (min %.1f, max %.1f)\n",
        median(exposed), *std::min_element(exposed.begin(), exposed.end()),
        *std::max_element(exposed.begin(), exposed.end()));
    return 0;
}
