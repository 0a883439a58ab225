#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace tessary {

// Base of every failure this engine raises. It carries its message and, when the
// application has installed a trace capture, the chain of calls through which it was
// raised (captured in the constructor, so at the raise site).
class Error : public std::runtime_error {
public:
    // For a failure that is an expected answer, caught where it is raised and never reported
    // (a datagram's refusal): no trace, whose capture costs far more than the failure.
    struct NoTrace { };

    explicit Error(const std::string &message);
    Error(const std::string &message, NoTrace);
    // Outermost call first, one entry per line; empty when no capture is installed.
    const std::string &trace() const noexcept { return trace_; }

private:
    std::string trace_;
};

// Set-up refused by the engine's own rules (unknown mode, unusable endpoint, ...).
class SetupError : public Error {
public:
    using Error::Error;
};

// An address text that the address helpers cannot classify or convert.
class AddressError : public Error {
public:
    using Error::Error;
};

// Bytes that are not valid UTF-8 under strict decoding.
class DecodeError : public Error {
public:
    using Error::Error;
};

// Failures of the socket layer. what() holds "[Errno N] <platform message>".
class SocketError : public Error {
public:
    SocketError(int error_number, const std::string &message);
    SocketError(int error_number, const std::string &message, NoTrace);
    // Builds the text from the platform's description of error_number.
    explicit SocketError(int error_number);
    int error_number() const noexcept { return errno_; }

private:
    int errno_;
};

// A socket operation or a connect did not complete in time.
class TimeoutError : public SocketError {
public:
    using SocketError::SocketError;
};

class ConnectionRefusedError : public SocketError {
public:
    using SocketError::SocketError;
};

// The peer reset the connection, or it is gone (broken pipe).
class ConnectionResetError : public SocketError {
public:
    using SocketError::SocketError;
};

// A host name could not be resolved. error_number() is the resolver's code.
class NameResolutionError : public SocketError {
public:
    using SocketError::SocketError;
};

// A serial port could not be opened or set up, or it went away while open. The message says
// why in the operator's words ("no such port", "the port is in use by another program").
class SerialPortError : public Error {
public:
    enum class Reason {
        NotFound,     // no such port
        InUse,        // another program (or this one) has it open
        NotPermitted, // this user may not open it
        NotSupported, // not a serial port, or one that refuses the settings
        PathTooLong,  // its path is too long to name its lock file after
        Gone,         // it went away while open (a USB adapter pulled)
        Other,
    };
    SerialPortError(Reason reason, const std::string &message);
    Reason reason() const noexcept { return reason_; }

private:
    Reason reason_;
};

// The message a failure carries: what() of a std::exception, the text of a thrown string;
// empty for anything else.
std::string failure_message(const std::exception_ptr &failure);

// "[Errno N] <strerror(N)>"
std::string describe_errno(int error_number);

// Raises the SocketError subclass that fits error_number. An expired socket time-out
// (EAGAIN) reads "[Errno 11] timed out".
[[noreturn]] void raise_socket_error(int error_number);

// --- hooks installed by the application -----------------------------------------

// Returns the current call chain as text, outermost call first. Installed once at
// start-up, before any thread is started.
using TraceCapture = std::string (*)();
void set_trace_capture(TraceCapture capture) noexcept;
std::string capture_trace();

// Receives every failure that leaves a thread's run() or another entry point with no
// handler of its own. The default writes the failure to standard error.
using UnhandledFailureHandler = std::function<void(std::exception_ptr)>;
void set_unhandled_failure_handler(UnhandledFailureHandler handler);

// Hands a failure to the installed handler; never throws.
void report_unhandled_failure(std::exception_ptr failure) noexcept;

// Runs body and hands anything it throws to report_unhandled_failure. Every thread
// entry point (QThread::run) runs its work through this, so no exception ever leaves it.
template <typename Body>
void run_guarded(Body &&body) noexcept
{
    try {
        body();
    } catch (...) {
        report_unhandled_failure(std::current_exception());
    }
}

} // namespace tessary
