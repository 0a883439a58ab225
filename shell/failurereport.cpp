/*
 * Turns an exception into a text report, saves it to a file and passes the text on to be shown.
 * make_report describes the failure, lays out the text and writes the file. report_failure then
 * gives that text to the installed presenter, while the terminate handler prints it to standard
 * error and aborts. install_failure_report connects both paths and must run before they are
 * needed.
 */
#include "shell/failurereport.h"

#include "session/messages.h"
#include "shell/crashreport.h"
#include "shell/stacktrace.h"
#include "shell/versionfile.h"
#include "tessary/error.h"

#include <QDir>
#include <QRandomGenerator>
#include <QString>

#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace tandrel {

namespace {

std::string demangle(const char *mangled)
{
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so the holder releases it with std::free. A
    // name it cannot decode is returned as it came.
    const std::unique_ptr<char, void (*)(void *)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

// Type name of the failure being handled (valid inside a catch block).
std::string current_type_name()
{
    const std::type_info *type = abi::__cxa_current_exception_type();
    return type ? demangle(type->name()) : std::string("unknown failure");
}

std::string local_time_text()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[64];
    const std::size_t length = std::strftime(buffer, sizeof buffer, REPORT_TIME_FORMAT, &local);
    return std::string(buffer, length);
}

// A name beside path that no other writer uses; created exclusively, never through a link.
int create_temporary_beside(const std::string &path, std::string &name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = path + "." + std::to_string(::getpid()) + "-"
            + std::to_string(QRandomGenerator::global()->generate()) + ".tmp";
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a name already taken is worth another try. Other errors, such as a missing
        // directory, would recur with any name, so -1 is returned at once.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool write_all(int fd, const std::string &text)
{
    std::size_t done = 0;
    // write may take only part of the text: if 60 of 100 bytes go out, the next round asks for the
    // 40 from offset 60. An interrupted call is repeated.
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

[[noreturn]] void report_and_terminate()
{
    try {
        if (const std::exception_ptr failure = std::current_exception()) {
            std::fputs(make_report(failure).c_str(), stderr);
            // Set only once the report has been made and printed. If either step throws, the flag
            // stays clear and the SIGABRT raised by abort still leaves a crash report.
            crash_report_made_elsewhere();
        } else
            std::fputs("terminate called without an active failure\n", stderr);
    } catch (...) {
    }
    std::abort();
}

// Where reports go to be shown; guarded because a worker thread may report while the
// program installs it (it never does in practice: installation precedes every thread).
std::mutex g_presenter_mutex;
ReportPresenter g_presenter;

void present(const std::string &text)
{
    ReportPresenter presenter;
    {
        // The presenter is copied under the lock but called after it is released: it may run for
        // long, or report a failure itself, which would lock this mutex again.
        const std::lock_guard<std::mutex> lock(g_presenter_mutex);
        presenter = g_presenter;
    }
    if (presenter) {
        presenter(text);
        return;
    }
    std::fputs(text.c_str(), stderr);
    std::fputs("\n", stderr);
    std::fflush(stderr);
}

} // namespace

// install_crash_report takes its notice from this text by cutting at the first separator, so the
// notice must stay ahead of every separator line.
std::string report_text(const FailureReport &report)
{
    const std::string separator(REPORT_SEPARATOR_LENGTH, '-');
    const std::string notice = std::string("An unhandled exception occurred.\n")
        + "Please report the problem to your supplier\n"
        + "This information has been written to file:\n" + "  \"" + report.report_path + "\".\n"
        + "\n" + "Error information:\n";
    const std::string body = separator + "\n" + report.time + "\n" + separator + "\n"
        + report.type_name + ": \n" + report.message + "\n" + separator + "\n" + report.trace + "\n"
        + separator + "\n" + "version " + messages::application_version + " hash "
        + report.version_hash;
    return notice + body;
}

FailureDescription describe_failure(const std::exception_ptr &failure)
{
    FailureDescription description;
    try {
        // Rethrowing is how the type behind the pointer is found, so failure must not be null.
        // current_type_name works only inside these catch blocks.
        std::rethrow_exception(failure);
    } catch (const tessary::Error &error) {
        description = {current_type_name(), error.what(), error.trace()};
    } catch (...) {
        description = {current_type_name(), tessary::failure_message(failure), {}};
    }
    // Raised before the capture was installed, or no failure of ours: where it was caught.
    if (description.trace.empty())
        description.trace = capture_trace_text();
    return description;
}

bool write_report_file(const std::string &path, const std::string &text) noexcept
{
    try {
        std::string temporary;
        const int fd = create_temporary_beside(path, temporary);
        if (fd < 0)
            return false;
        const bool written = write_all(fd, text);
        // Closed even after a failed write, so the descriptor is not leaked. The result counts
        // because some file systems report a write error only here.
        const bool closed = ::close(fd) == 0;
        // rename replaces the name itself: a link planted there is replaced, its target is
        // never opened; a directory there makes it fail.
        if (written && closed && ::rename(temporary.c_str(), path.c_str()) == 0)
            return true;
        ::unlink(temporary.c_str());
    } catch (...) {
    }
    return false;
}

std::string report_file_path()
{
    const QString relative = QString::fromLatin1(REPORT_FILE_FORMAT)
                                 .arg(QString::fromUtf8(messages::application_name_short));
    // cleanPath folds the ".." parts by text alone: from /opt/app/bin the report lands directly in
    // /opt. Symbolic links are not resolved.
    return QDir::cleanPath(QDir::current().absoluteFilePath(relative)).toStdString();
}

std::string make_report(const std::exception_ptr &failure)
{
    const FailureDescription description = describe_failure(failure);
    // The values follow the field order of FailureReport. All six are strings, so two swapped ones
    // would still compile.
    const FailureReport report{description.type_name, description.message, description.trace,
                               local_time_text(),     read_version_hash(), report_file_path()};
    const std::string text = report_text(report);
    write_report_file(report.report_path, text);
    return text;
}

void report_failure(const std::exception_ptr &failure) noexcept
{
    try {
        present(make_report(failure));
    } catch (...) {
        std::fputs("failure report could not be made\n", stderr);
    }
}

void install_failure_report(ReportPresenter presenter)
{
    {
        // The presenter is stored before the handlers below are set, so a failure that reaches
        // report_failure through them already finds it.
        const std::lock_guard<std::mutex> lock(g_presenter_mutex);
        g_presenter = std::move(presenter);
    }
    install_trace_capture();
    tessary::set_unhandled_failure_handler(&report_failure);
    std::set_terminate(&report_and_terminate);
}

} // namespace tandrel
