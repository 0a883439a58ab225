#pragma once

#include <string>

namespace tandrel {

// One entry of a trace text: names the source file, the line and the function, ends with a
// line feed. Frames without debug information show "??" and line 0.
std::string format_trace_entry(const std::string &file, std::size_t line,
                               const std::string &function);

// The current chain of calls, outermost first, one entry per call that has a source file;
// the frames of the capture and the report themselves and of a failure's constructors
// (tessary::Error and kin) are left out. The innermost entry is the call that raised or
// caught the failure, kept even if it has no source file.
std::string capture_trace_text();

// Makes every tessary::Error carry the trace of the place where it was raised.
void install_trace_capture();

} // namespace tandrel
