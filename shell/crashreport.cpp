#include "shell/crashreport.h"

#include "session/messages.h"
#include "shell/failurereport.h"
#include "shell/versionfile.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace tandrel {

namespace {

// What the handler needs, prepared at installation: it may not allocate or format.
struct Prepared {
    std::string report_path;
    std::string temporary_path; // beside it, renamed over it once written
    std::string notice;         // the report's first six lines
    std::string version_line;
    long utc_offset_seconds = 0;
    char zone[16] = {};
};

Prepared g_prepared;
std::atomic<bool> g_reporting{false};
std::atomic<bool> g_made_elsewhere{false};
constexpr int MAX_FRAMES = 128;

// --- async-signal-safe output ---------------------------------------------------------------

void put(int fd, const char *text, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

void put(int fd, const char *text) { put(fd, text, std::strlen(text)); }

void put(int fd, const std::string &text) { put(fd, text.data(), text.size()); }

// Writes value in decimal, at least width digits.
void put_number(int fd, unsigned long long value, int width = 1)
{
    char digits[24];
    int at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
        --width;
    } while (value > 0 || width > 0);
    put(fd, digits + at, sizeof digits - static_cast<size_t>(at));
}

void put_hex(int fd, unsigned long long value)
{
    char digits[20];
    int at = sizeof digits;
    do {
        digits[--at] = "0123456789abcdef"[value % 16];
        value /= 16;
    } while (value > 0);
    put(fd, "0x");
    put(fd, digits + at, sizeof digits - static_cast<size_t>(at));
}

// The local time in the report's format ("%Y-%m-%d, %H:%M:%S"), from the clock and the zone
// offset prepared at installation: the calendar arithmetic of days since the epoch.
void put_time(int fd)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long local = now.tv_sec + g_prepared.utc_offset_seconds;
    long long days = local / 86400;
    long long seconds = local % 86400;
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    // Days to a civil date (proleptic Gregorian calendar).
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long day_of_era = days - era * 146097;
    const long long year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const long long day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const long long month_index = (5 * day_of_year + 2) / 153;
    const long long day = day_of_year - (153 * month_index + 2) / 5 + 1;
    const long long month = month_index < 10 ? month_index + 3 : month_index - 9;
    const long long year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    put_number(fd, static_cast<unsigned long long>(year), 4);
    put(fd, "-");
    put_number(fd, static_cast<unsigned long long>(month), 2);
    put(fd, "-");
    put_number(fd, static_cast<unsigned long long>(day), 2);
    put(fd, ", ");
    put_number(fd, static_cast<unsigned long long>(seconds / 3600), 2);
    put(fd, ":");
    put_number(fd, static_cast<unsigned long long>(seconds / 60 % 60), 2);
    put(fd, ":");
    put_number(fd, static_cast<unsigned long long>(seconds % 60), 2);
    if (g_prepared.zone[0] != '\0') {
        put(fd, " ");
        put(fd, g_prepared.zone);
    }
}

const char *signal_name(int number)
{
    switch (number) {
    case SIGSEGV:
        return "SIGSEGV (segmentation fault: a bad memory access)";
    case SIGBUS:
        return "SIGBUS (bus error: a bad memory access)";
    case SIGFPE:
        return "SIGFPE (arithmetic error)";
    case SIGILL:
        return "SIGILL (illegal instruction)";
    case SIGABRT:
        return "SIGABRT (the program aborted)";
    }
    return "fatal signal";
}

void put_separator(int fd)
{
    char line[REPORT_SEPARATOR_LENGTH + 1];
    std::memset(line, '-', REPORT_SEPARATOR_LENGTH);
    line[REPORT_SEPARATOR_LENGTH] = '\n';
    put(fd, line, sizeof line);
}

// The report, in the failure report's layout; the chain of calls as the platform names it
// (program or library, function and offset, address), innermost first.
void put_report(int fd, int number, const siginfo_t *info, void *const *frames, int frame_count)
{
    put(fd, g_prepared.notice);
    put_separator(fd);
    put_time(fd);
    put(fd, "\n");
    put_separator(fd);
    put(fd, "Fatal signal: \n");
    put(fd, signal_name(number));
    if (info && (number == SIGSEGV || number == SIGBUS)) {
        put(fd, " at address ");
        put_hex(fd, reinterpret_cast<unsigned long long>(info->si_addr));
    }
    put(fd, "\n");
    put_separator(fd);
    put(fd, "Calls, innermost first (addr2line -f -C -e <program> <offset> names the line):\n");
    ::backtrace_symbols_fd(frames, frame_count, fd);
    put(fd, "\n");
    put_separator(fd);
    put(fd, g_prepared.version_line);
}

void write_report_file(int number, const siginfo_t *info, void *const *frames, int frame_count)
{
    const char *temporary = g_prepared.temporary_path.c_str();
    ::unlink(temporary);
    const int fd = ::open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    put_report(fd, number, info, frames, frame_count);
    // Renamed only when whole: a link planted at the report's name is replaced, never followed.
    if (::close(fd) == 0)
        ::rename(temporary, g_prepared.report_path.c_str());
    else
        ::unlink(temporary);
}

void on_fatal_signal(int number, siginfo_t *info, void *)
{
    // One report: a second thread that crashes meanwhile waits for the first to end the program.
    if (g_reporting.exchange(true)) {
        for (;;)
            ::pause();
    }
    if (!(number == SIGABRT && g_made_elsewhere.load())) {
        void *frames[MAX_FRAMES];
        const int frame_count = ::backtrace(frames, MAX_FRAMES);
        write_report_file(number, info, frames, frame_count);
        put_report(STDERR_FILENO, number, info, frames, frame_count);
        put(STDERR_FILENO, "\n");
    }
    // The handler was installed for one use: the signal now does what it would have done.
    ::raise(number);
}

} // namespace

void install_crash_report(const std::string &report_path)
{
    g_prepared.report_path = report_path;
    g_prepared.temporary_path = report_path + ".crash.tmp";
    FailureReport layout;
    layout.report_path = report_path;
    layout.version_hash = read_version_hash();
    const std::string text = report_text(layout);
    g_prepared.notice = text.substr(0, text.find(std::string(REPORT_SEPARATOR_LENGTH, '-')));
    g_prepared.version_line =
        std::string("version ") + messages::application_version + " hash " + layout.version_hash;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    g_prepared.utc_offset_seconds = local.tm_gmtoff;
    std::strftime(g_prepared.zone, sizeof g_prepared.zone, "%Z", &local);

    // backtrace() loads the unwinder on its first call, which a signal handler must not do.
    void *warm_up[1];
    ::backtrace(warm_up, 1);

    // A stack of its own, so that a stack overflow can still be reported.
    static std::vector<char> alternate_stack(std::max<size_t>(SIGSTKSZ, 64 * 1024));
    stack_t stack{};
    stack.ss_sp = alternate_stack.data();
    stack.ss_size = alternate_stack.size();
    ::sigaltstack(&stack, nullptr);

    struct sigaction action { };
    action.sa_sigaction = &on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int number : CRASH_SIGNALS)
        ::sigaction(number, &action, nullptr);
}

void crash_report_made_elsewhere() noexcept { g_made_elsewhere.store(true); }

} // namespace tandrel
