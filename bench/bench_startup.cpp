// Start-up to the first window, the program beside a bare Qt window in the same run: runs
// itself as a child process, alternating the two; each program child goes through the
// program's start-up (logging set up, images registered, failure report installed, TRACE
// added, TandrelApplication built) and each bare child builds a QApplication and shows an
// empty QMainWindow of the same size. Each reports, in milliseconds from entering main: the
// application object built with its window visible, and the first pass of the event loop at
// which the window is exposed on the screen, with its resident memory then. Both children
// are this same executable, so loading before main costs them the same; it is reported from
// the kernel's start time (10 ms grain). Goals: the program's first window within 1.2x the
// bare window's, its memory within 1.1x.
// Run with QT_QPA_PLATFORM=offscreen (the default here) or under an X server (xvfb-run).

#include "tandrelapplication.h"

#include "shell/excepthook.h"
#include "shell/logging.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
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

constexpr int RUNS = 15;
constexpr double TIME_GOAL = 1.2;
constexpr double MEMORY_GOAL = 1.1;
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

// Resident memory of this process in MiB.
double resident_mib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Runs the event loop until window is exposed; prints the figures of the child.
int report_when_exposed(QWidget &window, Clock::time_point entered, double before_main,
                        double built)
{
    double exposed = -1;
    double resident = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWindow *handle = window.windowHandle();
        if (handle && handle->isExposed()) {
            exposed = ms_since(entered);
            resident = resident_mib();
            QCoreApplication::exit(0);
        } else if (ms_since(entered) > 10000) {
            QCoreApplication::exit(1);
        }
    });
    poll.start(0);
    const int status = QCoreApplication::exec();
    std::printf("%.1f %.1f %.1f %.2f\n", before_main, built, exposed, resident);
    return status;
}

int program_child()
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
    return report_when_exposed(*application.window, entered, before_main, built);
}

// The reference: what any Qt program pays for its first window.
int bare_child()
{
    const Clock::time_point entered = Clock::now();
    const double before_main = ms_since_process_start();
    int app_argc = 1;
    char program[] = "bare";
    char *app_argv[] = {program, nullptr};
    QApplication application(app_argc, app_argv);
    QMainWindow window;
    window.setGeometry(100, 100, 600, 500);
    window.show();
    return report_when_exposed(window, entered, before_main, ms_since(entered));
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

struct Figures {
    std::vector<double> before_main, built, exposed, resident;

    void print(const char *what) const
    {
        std::printf("  %-8s main -> shown %6.1f ms, main -> exposed %6.1f ms (min %.1f, max "
                    "%.1f), resident %5.1f MiB; process start -> main %.0f ms\n",
                    what, median(built), median(exposed),
                    *std::min_element(exposed.begin(), exposed.end()),
                    *std::max_element(exposed.begin(), exposed.end()), median(resident),
                    median(before_main));
    }
};

bool run_child(const char *which, Figures &figures)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral("/proc/self/exe"), {QString::fromLatin1(which)});
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        std::printf("FAILED: %s: %s\n", which, process.readAllStandardError().constData());
        return false;
    }
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    const QList<QByteArray> values = lines.last().split(' ');
    figures.before_main.push_back(values.value(0).toDouble());
    figures.built.push_back(values.value(1).toDouble());
    figures.exposed.push_back(values.value(2).toDouble());
    figures.resident.push_back(values.value(3).toDouble());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--program") == 0)
        return program_child();
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0)
        return bare_child();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program keeps its settings where a first run would find none.
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());

    // Alternated, so that a change of the machine's load falls on both.
    Figures program, bare;
    for (int run = 0; run < RUNS; ++run) {
        if (!run_child("--program", program) || !run_child("--bare", bare))
            return 1;
    }
    std::printf("start-up to the first window, median of %d runs each (platform %s):\n", RUNS,
                qEnvironmentVariableIsSet("QT_QPA_PLATFORM")
                    ? qgetenv("QT_QPA_PLATFORM").constData()
                    : "xcb");
    program.print("tandrel");
    bare.print("bare Qt");
    const double time_ratio = median(program.exposed) / median(bare.exposed);
    const double memory_ratio = median(program.resident) / median(bare.resident);
    const bool met = time_ratio <= TIME_GOAL && memory_ratio <= MEMORY_GOAL;
    std::printf("  tandrel / bare Qt: first window x%.2f (%+.1f ms; goal x%.1f), resident memory "
                "x%.2f (%+.1f MiB; goal x%.1f): %s\n",
                time_ratio, median(program.exposed) - median(bare.exposed), TIME_GOAL, memory_ratio,
                median(program.resident) - median(bare.resident), MEMORY_GOAL,
                met ? "goals met" : "GOAL MISSED");
    return met ? 0 : 2;
}
