#pragma once

#include "shell/failurereport.h"

#include <QMessageBox>
#include <QString>

#include <exception>

namespace tandrel {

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
