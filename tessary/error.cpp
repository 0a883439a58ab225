/*
 * Turns error numbers and thrown values into typed failures with readable texts, and keeps two
 * process-wide hooks. raise_socket_error picks the exception class; building one without the
 * NoTrace tag runs capture_trace, so the recorded calls are those at the raise. A failure nobody
 * caught ends in report_unhandled_failure, which gives it to the installed handler, or to standard
 * error when there is none or it throws. The trace hook is an atomic pointer; the handler is a
 * std::function, which needs a mutex.
 */
#include "tessary/error.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace tessary {

namespace {

std::atomic<TraceCapture> g_capture{nullptr};

std::mutex g_handler_mutex;
UnhandledFailureHandler g_handler;

// Feeds the standard error line, so a value that is no std::exception gets fixed words, where
// failure_message would give a thrown string's text or nothing.
std::string describe_exception(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

} // namespace

Error::Error(const std::string &message) : std::runtime_error(message), trace_(capture_trace()) { }

Error::Error(const std::string &message, NoTrace) : std::runtime_error(message) { }

// failure must not be null: std::rethrow_exception requires a real exception.
std::string failure_message(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return e.what();
    } catch (const char *text) {
        // Building a std::string from a null pointer is undefined, so a thrown null text becomes
        // an empty one.
        return text ? text : "";
    } catch (const std::string &text) {
        return text;
    } catch (...) {
        return {};
    }
}

std::string describe_errno(int error_number)
{
    char buffer[256];
    // GNU strerror_r returns the message, possibly not in buffer.
    const char *text = strerror_r(error_number, buffer, sizeof buffer);
    return "[Errno " + std::to_string(error_number) + "] " + text;
}

SocketError::SocketError(int error_number, const std::string &message)
    : Error(message),
      errno_(error_number)
{
}

SocketError::SocketError(int error_number) : SocketError(error_number, describe_errno(error_number))
{
}

SocketError::SocketError(int error_number, const std::string &message, NoTrace no_trace)
    : Error(message, no_trace),
      errno_(error_number)
{
}

SerialPortError::SerialPortError(Reason reason, const std::string &message)
    : Error(message),
      reason_(reason)
{
}

void raise_socket_error(int error_number)
{
    switch (error_number) {
#if EWOULDBLOCK != EAGAIN
    // Where both names have the same value, a second label would not compile.
    case EWOULDBLOCK:
#endif
    case EAGAIN:
        // What an expired socket time-out gives; the platform's words ("Resource
        // temporarily unavailable") would hide that.
        throw TimeoutError(error_number, "[Errno " + std::to_string(error_number) + "] timed out");
    case ETIMEDOUT:
        throw TimeoutError(error_number);
    case ECONNREFUSED:
        throw ConnectionRefusedError(error_number);
    case ECONNRESET:
    case EPIPE:
        throw ConnectionResetError(error_number);
    default:
        throw SocketError(error_number);
    }
}

void set_trace_capture(TraceCapture capture) noexcept { g_capture.store(capture); }

std::string capture_trace()
{
    const TraceCapture capture = g_capture.load();
    if (!capture)
        return {};
    try {
        return capture();
    } catch (...) {
        // Errors are built while being raised; a throw from here would replace the failure being
        // reported.
        return {};
    }
}

void set_unhandled_failure_handler(UnhandledFailureHandler handler)
{
    std::lock_guard<std::mutex> lock(g_handler_mutex);
    g_handler = std::move(handler);
}

void report_unhandled_failure(std::exception_ptr failure) noexcept
{
    // Copied under the lock and called outside it, so a handler may install another one without
    // deadlock.
    UnhandledFailureHandler handler;
    {
        std::lock_guard<std::mutex> lock(g_handler_mutex);
        handler = g_handler;
    }
    try {
        if (handler) {
            handler(failure);
            return;
        }
    } catch (...) {
        // A failing handler must not take the thread down; fall back to standard error.
    }
    std::fprintf(stderr, "Unhandled failure: %s\n", describe_exception(failure).c_str());
}

} // namespace tessary
