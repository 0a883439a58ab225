/*
 * Turns a failure into one report text that is written to a file and shown in a dialog, or printed
 * on stderr when no QApplication exists. install_excepthook() must run first so that traces are
 * captured and unhandled failures arrive here; excepthook() then passes them through make_report()
 * to present_report(). During start-up, abandon_startup() reports a failure and throws
 * StartupAborted, by which report_startup_failure() knows not to report it again.
 */
#include "tandrel/excepthook.h"

#include "tandrel/messages.h"
#include "tandrel/stacktrace.h"
#include "tandrel/versionfile.h"
#include "tessary/error.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>

#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <typeinfo>

namespace tandrel {

namespace {

// Gives back the mangled name when demangling fails. The result comes from malloc, hence
// std::free.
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
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[64];
    // strftime returns 0 when the buffer is too small, which yields an empty text.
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
        // Only a name already taken is worth another try; other errors are handed back at once.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// One write may take less than asked: if 600 of 1000 bytes go out, done becomes 600 and the next
// call asks for 400. A result of 0 counts as a failure, so the loop cannot spin on it.
bool write_all(int fd, const std::string &text)
{
    std::size_t done = 0;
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

// The screen a dialog without parent appears on: the one under the mouse pointer.
QScreen *dialog_screen()
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    return screen ? screen : QGuiApplication::primaryScreen();
}

// The widest a message box makes itself on a screen of this width before it breaks lines
// anywhere; the label is kept within it so that the box keeps the size planned here.
int message_box_width_limit(int screen_width)
{
    // A screen 1366 wide gives 886, one 1920 wide gives 1000, and 1024 or less gives the full
    // width.
    return screen_width <= 1024 ? screen_width : std::min(screen_width - 480, 1000);
}

QApplication *gui_application()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance());
}

// Widgets may be used only on the application's thread, so a failure elsewhere is queued there
// with its own copy of the text. That dialog appears once the event loop gets to it, and the
// failing thread does not wait.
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
            application, [dialog_text] { show_report_dialog(dialog_text); }, Qt::QueuedConnection);
}

// Prints instead of opening a dialog, while make_report() still tries to write the file. A second
// failure is swallowed so that abort() is reached.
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
        + report.type_name + ": \n" + report.message + "\n" + separator + "\n" + report.trace + "\n"
        + separator + "\n" + "version " + messages::application_version + " hash "
        + report.version_hash;
    return notice + body;
}

// The pointer must not be null, as rethrow_exception() requires. The failure is rethrown because
// current_type_name() can read the type only inside a handler; a tessary::Error also brings its
// own trace.
FailureDescription describe_failure(const std::exception_ptr &failure)
{
    FailureDescription description;
    try {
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

// The text goes to a temporary file in the same directory and is renamed when complete, so a
// reader sees the old report or the whole new one. The result of close() counts too, since a write
// error may show up only there.
bool write_report_file(const std::string &path, const std::string &text) noexcept
{
    try {
        std::string temporary;
        const int fd = create_temporary_beside(path, temporary);
        if (fd < 0)
            return false;
        const bool written = write_all(fd, text);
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
    return QDir::cleanPath(QDir::current().absoluteFilePath(relative)).toStdString();
}

std::string make_report(const std::exception_ptr &failure)
{
    const FailureDescription description = describe_failure(failure);
    const FailureReport report{description.type_name, description.message, description.trace,
                               local_time_text(),     read_version_hash(), report_file_path()};
    const std::string text = report_text(report);
    // The text is returned even if this fails, so it can still be shown.
    write_report_file(report.report_path, text);
    return text;
}

// Moves the box's text label into a scroll area sized to the screen, so that a long trace does not
// push the button out of reach. Call it after setText() and before the box is shown.
void fit_report_dialog(QMessageBox &box)
{
    auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    QScreen *screen = dialog_screen();
    if (!label || !box.layout() || !screen)
        return; // a message box built otherwise: left as Qt makes it

    // The single OK button Qt gives a box without buttons when it is shown, added now so
    // that it is measured with the rest.
    if (box.buttons().isEmpty())
        box.addButton(QMessageBox::Ok);

    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // replaceWidget() returns the old layout item, which the caller must delete; the label itself
    // lives on and goes into the scroll area.
    delete box.layout()->replaceWidget(label, scroll);
    scroll->setWidget(label);

    // What the box needs around the text: measured with the text area at a known size.
    scroll->setFixedSize(1, 1);
    box.layout()->invalidate();
    const QSize around = box.layout()->totalMinimumSize() - QSize(1, 1);
    scroll->setMinimumSize(0, 0);
    scroll->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);

    const QRect available = screen->availableGeometry();
    const int scroll_bar = scroll->verticalScrollBar()->sizeHint().width();
    const int max_width = std::min(message_box_width_limit(available.width()),
                                   available.width() - REPORT_DIALOG_FRAME_WIDTH)
        - around.width();
    const int max_height = available.height() - REPORT_DIALOG_FRAME_HEIGHT - around.height();

    label->setWordWrap(false);
    const QSize natural = label->sizeHint();
    int width = natural.width() + scroll_bar;
    int height = natural.height();
    if (width > max_width) {
        width = max_width;
        label->setWordWrap(true);
        height = label->heightForWidth(width - scroll_bar);
    }
    // A taller text scrolls; the floor of 1 keeps the size positive when little room is left.
    scroll->setMinimumSize(std::max(width, 1), std::max(std::min(height, max_height), 1));
}

void show_report_dialog(const QString &text)
{
    QMessageBox box;
    box.setText(text);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    fit_report_dialog(box);
    box.exec();
}

// Failures while reporting end here, since an exception leaving a noexcept function would call
// std::terminate(). The message is a fixed string, so it needs no allocation to build.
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

// Rethrows to learn the type: abandon_startup() has already reported the failure behind a
// StartupAborted, so only the status is returned. Anything else is reported here first, with the
// same status.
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
