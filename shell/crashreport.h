#pragma once

#include <csignal>
#include <string>

namespace tandrel {

// The fatal signals that leave a crash report.
inline constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Makes a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) leave a report before the
// program ends: the failure report's notice and layout, the signal, the chain of calls as the
// platform can name it without debug information, written to report_path and to standard
// error. The handler uses async-signal-safe calls only, on a stack of its own (so a stack
// overflow is reported too); everything it needs (the path, the version, the time zone) is
// prepared here. The signal then ends the program as it would have without the handler.
// Call once at start-up, before any thread starts.
void install_crash_report(const std::string &report_path);

// For a report already made by other means (the failure report of a failure that terminates
// the program): the SIGABRT that follows leaves no second report over it.
void crash_report_made_elsewhere() noexcept;

} // namespace tandrel
