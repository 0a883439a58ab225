#include "tandrel/excepthook.h"

#include "tandrel/messages.h"
#include "tandrel/stacktrace.h"
#include "tandrel/versionfile.h"
#include "tessary/error.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QThread>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <typeinfo>

namespace tandrel {

namespace {

std::string demangle(const char *mangled)
{
    int status = 0;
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
    std::tm local {};
    localtime_r(&now, &local);
    char buffer[64];
    const std::size_t length = std::strftime(buffer, sizeof buffer, REPORT_TIME_FORMAT, &local);
    return std::string(buffer, length);
}

void write_report_file(const std::string &path, const std::string &text) noexcept
{
    try {
        QFile file(QString::fromStdString(path));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(text.data(), static_cast<qint64>(text.size()));
    } catch (...) {
        // The report goes on without its file.
    }
}

QApplication *gui_application() { return qobject_cast<QApplication *>(QCoreApplication::instance()); }

void present_report(const std::string &text)
{
    QApplication *application = gui_application();
    if (!application) {
        std::fputs(text.c_str(), stderr);
        std::fputs("\n", stderr);
        std::fflush(stderr);
        return;
    }
    const QString dialog_text = QString::fromStdString(text);
    if (QThread::currentThread() == application->thread())
        show_report_dialog(dialog_text);
    else
        QMetaObject::invokeMethod(
            application, [dialog_text] { show_report_dialog(dialog_text); },
            Qt::QueuedConnection);
}

[[noreturn]] void report_and_terminate()
{
    try {
        if (const std::exception_ptr failure = std::current_exception())
            std::fputs(make_report(failure).c_str(), stderr);
        else
            std::fputs("terminate called without an active failure\n", stderr);
    } catch (...) {
    }
    std::abort();
}

} // namespace

std::string report_text(const FailureReport &report)
{
    const std::string separator(REPORT_SEPARATOR_LENGTH, '-');
    const std::string notice = std::string("An unhandled exception occurred.\n")
        + "Please report the problem to your supplier\n"
        + "This information has been written to file:\n" + "  \"" + report.report_path + "\".\n"
        + "\n" + "Error information:\n";
    const std::string body = separator + "\n" + report.time + "\n" + separator + "\n"
        + report.type_name + ": \n" + report.message + "\n" + separator + "\n" + report.trace
        + "\n" + separator + "\n" + "version " + messages::application_version + " hash "
        + report.version_hash;
    return notice + body;
}

FailureDescription describe_failure(const std::exception_ptr &failure)
{
    FailureDescription description;
    try {
        std::rethrow_exception(failure);
    } catch (const tessary::Error &error) {
        description = {current_type_name(), error.what(), error.trace()};
    } catch (const std::exception &error) {
        description = {current_type_name(), error.what(), {}};
    } catch (const char *text) {
        description = {current_type_name(), text ? text : "", {}};
    } catch (const std::string &text) {
        description = {current_type_name(), text, {}};
    } catch (...) {
        description = {current_type_name(), {}, {}};
    }
    // Raised before the capture was installed, or no failure of ours: where it was caught.
    if (description.trace.empty())
        description.trace = capture_trace_text();
    return description;
}

std::string report_file_path()
{
    const QString relative = QString::fromLatin1(REPORT_FILE_FORMAT)
                                 .arg(QString::fromUtf8(messages::application_name_short));
    return QDir::cleanPath(QDir::current().absoluteFilePath(relative)).toStdString();
}

std::string make_report(const std::exception_ptr &failure)
{
    const FailureDescription description = describe_failure(failure);
    const FailureReport report {description.type_name, description.message, description.trace,
                                local_time_text(),     read_version_hash(),  report_file_path()};
    const std::string text = report_text(report);
    write_report_file(report.report_path, text);
    return text;
}

void show_report_dialog(const QString &text)
{
    QMessageBox box;
    box.setText(text);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}

void excepthook(const std::exception_ptr &failure) noexcept
{
    try {
        present_report(make_report(failure));
    } catch (...) {
        std::fputs("failure report could not be made\n", stderr);
    }
}

void install_excepthook()
{
    install_trace_capture();
    tessary::set_unhandled_failure_handler(&excepthook);
    std::set_terminate(&report_and_terminate);
}

const char *StartupAborted::what() const noexcept
{
    return "start-up abandoned after a failure report";
}

void abandon_startup(const std::exception_ptr &failure)
{
    excepthook(failure);
    throw StartupAborted();
}

int report_startup_failure(const std::exception_ptr &failure) noexcept
{
    try {
        std::rethrow_exception(failure);
    } catch (const StartupAborted &) {
        return STARTUP_FAILURE_STATUS;
    } catch (...) {
    }
    excepthook(failure);
    return STARTUP_FAILURE_STATUS;
}

} // namespace tandrel
