/*
 * Captures the current call stack as text, outermost call first, and hands that function to
 * tessary as its trace capture. The innermost frames that belong to the capture itself or to the
 * constructor of an error are cut off, so the last entry is the code that raised the failure.
 */
#include "tandrel/stacktrace.h"

#include "tessary/error.h"

#include <boost/stacktrace.hpp>

#include <regex>
#include <vector>

namespace tandrel {

namespace {

bool is_capture_frame(const std::string &function)
{
    static const char *const machinery[] = {"boost::stacktrace::", "tandrel::capture_trace_text",
                                            "tessary::capture_trace", "tandrel::excepthook",
                                            "tandrel::describe_failure", "tandrel::make_report"};
    // Matches anywhere in the name, so templates and lambdas inside these functions count too.
    for (const char *name : machinery) {
        if (function.find(name) != std::string::npos)
            return true;
    }
    return false;
}

// The constructor of a failure type (tessary::SocketError::SocketError(int), ...).
bool is_failure_constructor(const std::string &function)
{
    // The \1 asks for the class name again as the function's name: SocketError::SocketError(
    // matches, SocketError::what( does not. Compiled once, on first use.
    static const std::regex constructor(R"(^(?:[\w]+::)*(\w*(?:Error|Exception))::\1\()");
    return std::regex_search(function, constructor);
}

} // namespace

std::string format_trace_entry(const std::string &file, std::size_t line,
                               const std::string &function)
{
    return "  File \"" + (file.empty() ? std::string("??") : file) + "\", line "
        + std::to_string(line) + ", in " + (function.empty() ? std::string("??") : function)
        + "\n";
}

std::string capture_trace_text()
{
    const boost::stacktrace::stacktrace trace;
    const std::vector<boost::stacktrace::frame> &frames = trace.as_vector();

    // frames[0] is the innermost call.
    std::size_t innermost = 0;
    // The order matters: the capture's frames lie inside the constructor's, which can be reached
    // only once they are skipped.
    while (innermost < frames.size() && is_capture_frame(frames[innermost].name()))
        ++innermost;
    // A loop, because a derived error's constructor calls its base's, giving several such frames
    // in a row.
    while (innermost < frames.size() && is_failure_constructor(frames[innermost].name()))
        ++innermost;

    std::string text;
    // Counts down without passing below zero: of five frames with innermost at 2 it writes 4, 3
    // and 2. If every frame was skipped, the text is empty.
    for (std::size_t i = frames.size(); i-- > innermost;) {
        const boost::stacktrace::frame &frame = frames[i];
        text += format_trace_entry(frame.source_file(), frame.source_line(), frame.name());
    }
    return text;
}

void install_trace_capture() { tessary::set_trace_capture(&capture_trace_text); }

} // namespace tandrel
