#pragma once

#include <QMessageBox>
#include <QString>

#include <exception>
#include <string>

namespace tandrel {

// Written two directories above the working directory at the moment of the report.
inline constexpr const char *REPORT_FILE_FORMAT = "../../%1-exception.log";
inline constexpr const char *REPORT_TIME_FORMAT = "%Y-%m-%d, %H:%M:%S";
inline constexpr int REPORT_SEPARATOR_LENGTH = 80;
// Exit status of a program whose start-up ended in a failure report.
inline constexpr int STARTUP_FAILURE_STATUS = 1;

// What a failure report says; every part is already text, so the layout is a pure function.
struct FailureReport {
    std::string type_name;
    std::string message;
    std::string trace; // entries each ending with a line feed
    std::string time;
    std::string version_hash;
    std::string report_path; // absolute
};

// The six-line notice followed by the eight-section body.
std::string report_text(const FailureReport &report);

// The readable type name, message and trace of a failure. The trace is the one captured
// where a tessary::Error was raised, otherwise the chain of calls of the caller.
struct FailureDescription {
    std::string type_name;
    std::string message;
    std::string trace;
};
FailureDescription describe_failure(const std::exception_ptr &failure);

// Replaces the file at path with text, whole or not at all: the text goes to a new file in
// the same directory, which is then renamed over path. Nothing is ever written through a
// link or into anything but that new regular file, and of two concurrent writers the last
// one's text is what the file holds. Returns false (leaving path as it was) on any failure.
bool write_report_file(const std::string &path, const std::string &text) noexcept;

// Absolute path of the report file, resolved against the current working directory.
std::string report_file_path();

// Builds the report of failure on the calling thread and writes it to the report file
// (replacing the last one; a file that cannot be written is ignored). Returns the text.
std::string make_report(const std::exception_ptr &failure);

// Room left on the screen for the window system's frame around the report dialog (title
// bar and borders), in pixels across and down.
inline constexpr int REPORT_DIALOG_FRAME_WIDTH = 16;
inline constexpr int REPORT_DIALOG_FRAME_HEIGHT = 48;

// Makes a message box fit the screen it will appear on: its text goes into a scroll area,
// which is no larger than the text and no larger than the screen allows; the buttons stay
// below it, on the screen. Lines longer than the screen allows are broken.
void fit_report_dialog(QMessageBox &box);

// Shows the report text in a modal dialog whose text the user can select; returns when the
// user has closed it. GUI thread only.
void show_report_dialog(const QString &text);

// The one handler for failures that nothing else handles. On the GUI thread it returns once
// the dialog is closed; on another thread it hands the text to the GUI thread for the dialog
// (a queued call) and returns at once. Without an application object there is no dialog:
// the text goes to standard error.
void excepthook(const std::exception_ptr &failure) noexcept;

// Makes excepthook the handler of worker threads' failures, installs the trace capture
// for tessary::Error, and reports a failure that would terminate the program before it ends.
void install_excepthook();

// Raised by abandon_startup once the failure has been reported.
class StartupAborted : public std::exception {
public:
    const char *what() const noexcept override;
};

// For the application object's constructor: reports failure while the application object
// (and so the dialog) is still there, then throws StartupAborted to end start-up.
[[noreturn]] void abandon_startup(const std::exception_ptr &failure);

// For main's handler of start-up failures: reports failure unless abandon_startup already
// has, and returns the exit status.
int report_startup_failure(const std::exception_ptr &failure) noexcept;

} // namespace tandrel
