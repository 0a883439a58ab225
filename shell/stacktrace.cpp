#include "shell/stacktrace.h"

#include "tessary/error.h"

#include <boost/stacktrace.hpp>

#include <cxxabi.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

// libbacktrace, which Boost.Stacktrace is built on. Its header lives in the compiler's private
// include directory, so the few declarations needed are repeated here.
extern "C" {
struct backtrace_state;
using backtrace_error_callback = void (*)(void *data, const char *message, int error_number);
using backtrace_full_callback = int (*)(void *data, std::uintptr_t pc, const char *filename,
                                        int lineno, const char *function);
using backtrace_syminfo_callback = void (*)(void *data, std::uintptr_t pc, const char *symname,
                                            std::uintptr_t symval, std::uintptr_t symsize);
backtrace_state *backtrace_create_state(const char *filename, int threaded,
                                        backtrace_error_callback error_callback, void *data);
int backtrace_pcinfo(backtrace_state *state, std::uintptr_t pc, backtrace_full_callback callback,
                     backtrace_error_callback error_callback, void *data);
int backtrace_syminfo(backtrace_state *state, std::uintptr_t addr,
                      backtrace_syminfo_callback callback, backtrace_error_callback error_callback,
                      void *data);
}

namespace tandrel {

namespace {

struct Call {
    std::string file;
    std::size_t line = 0;
    std::string function;
};

void ignore_error(void *, const char *, int) { }

// One state for the whole process: Boost.Stacktrace keeps one per thread, which loads the
// debug information again (about a second) and keeps it for good in every thread that
// raises a failure.
backtrace_state *shared_state()
{
    static backtrace_state *const state =
        backtrace_create_state(nullptr, 1, &ignore_error, nullptr);
    return state;
}

std::string demangle(const char *name)
{
    if (!name)
        return {};
    int status = 0;
    const std::unique_ptr<char, void (*)(void *)> readable(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

// The calls at one address, innermost first: an inlined call has an entry of its own.
std::vector<Call> calls_at(const void *address)
{
    std::vector<Call> calls;
    // A frame's address is where its call returns to, which may already belong to the next
    // statement (or to code inlined there); one byte back is inside the call instruction.
    const auto pc = reinterpret_cast<std::uintptr_t>(address) - 1;
    backtrace_state *state = shared_state();
    if (state) {
        backtrace_pcinfo(
            state, pc,
            [](void *data, std::uintptr_t, const char *filename, int lineno, const char *function) {
                if (filename || function)
                    static_cast<std::vector<Call> *>(data)->push_back(
                        {filename ? filename : "", lineno > 0 ? std::size_t(lineno) : 0,
                         demangle(function)});
                return 0;
            },
            &ignore_error, &calls);
    }
    if (calls.empty() || calls.back().function.empty()) {
        // No debug information: the symbol table may still name the function.
        std::string symbol;
        if (state)
            backtrace_syminfo(
                state, pc,
                [](void *data, std::uintptr_t, const char *symname, std::uintptr_t,
                   std::uintptr_t) {
                    if (symname)
                        *static_cast<std::string *>(data) = symname;
                },
                &ignore_error, &symbol);
        if (calls.empty())
            calls.push_back({});
        calls.back().function = demangle(symbol.c_str());
    }
    return calls;
}

bool is_capture_frame(const std::string &function)
{
    static const char *const machinery[] = {"boost::stacktrace::",    "tandrel::capture_trace_text",
                                            "tessary::capture_trace", "tandrel::describe_failure",
                                            "tandrel::make_report",   "tandrel::excepthook",
                                            "tandrel::report_failure"};
    for (const char *name : machinery) {
        if (function.find(name) != std::string::npos)
            return true;
    }
    return false;
}

// A constructor of a failure type (tessary::SocketError::SocketError(int), an inherited one
// such as tandrel::InvalidLogLevel::Error(...)).
bool is_failure_constructor(const std::string &function)
{
    const std::string name = function.substr(0, function.find('('));
    const std::size_t scope = name.rfind("::");
    if (scope == std::string::npos)
        return false;
    const std::string last = name.substr(scope + 2);
    const auto ends_with = [&last](const std::string &suffix) {
        return last.size() >= suffix.size()
            && last.compare(last.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return ends_with("Error") || ends_with("Exception");
}

// Standard library code inlined into the frames above.
bool is_library_call(const Call &call)
{
    return call.file.rfind("/usr/include/", 0) == 0 || call.function.rfind("std::", 0) == 0
        || call.function.rfind("__gnu_cxx::", 0) == 0;
}

} // namespace

std::string format_trace_entry(const std::string &file, std::size_t line,
                               const std::string &function)
{
    return "  File \"" + (file.empty() ? std::string("??") : file) + "\", line "
        + std::to_string(line) + ", in " + (function.empty() ? std::string("??") : function) + "\n";
}

std::string capture_trace_text()
{
    const boost::stacktrace::stacktrace trace;

    std::vector<Call> calls; // innermost first
    for (const boost::stacktrace::frame &frame : trace.as_vector()) {
        const std::vector<Call> here = calls_at(frame.address());
        calls.insert(calls.end(), here.begin(), here.end());
    }

    std::size_t innermost = 0;
    while (innermost < calls.size()
           && (is_capture_frame(calls[innermost].function)
               || is_failure_constructor(calls[innermost].function)
               || is_library_call(calls[innermost])))
        ++innermost;

    // Calls without a source file (the C library, Qt, the start-up code) tell the reader
    // nothing they can look up, and the report's own calls are not part of the failure.
    // The call in which the failure arose stays whatever it is.
    std::string text;
    for (std::size_t i = calls.size(); i-- > innermost;) {
        const Call &call = calls[i];
        if (i != innermost && (call.file.empty() || is_capture_frame(call.function)))
            continue;
        text += format_trace_entry(call.file, call.line, call.function);
    }
    return text;
}

void install_trace_capture() { tessary::set_trace_capture(&capture_trace_text); }

} // namespace tandrel
