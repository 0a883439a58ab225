#pragma once

#include <exception>
#include <functional>
#include <string>

// The failure report's text and file: what every program of Tandrel writes when a failure
// reaches no handler. How the text is shown (a dialog, standard error) is the program's.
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

// Shows a finished report; installed by the program. Called on the thread that reported.
using ReportPresenter = std::function<void(const std::string &text)>;

// Makes `present` the way reports are shown, makes report_failure the handler of worker
// threads' failures, installs the trace capture for tessary::Error, and reports a failure that
// would terminate the program before it ends. Call once at start-up, before any thread starts.
void install_failure_report(ReportPresenter present);

// Builds the report of failure, writes the report file and hands the text to the installed
// presenter (standard error when none is installed). Never throws.
void report_failure(const std::exception_ptr &failure) noexcept;

} // namespace tandrel
