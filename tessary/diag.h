#pragma once

#include <QString>

#include <cstdio>

namespace tessary {

// Where diag() writes: standard output unless set; null drops every line (for a command-line
// program whose standard output carries data). Set it before any thread that writes starts.
void set_diag_stream(std::FILE *stream);

// Writes one diagnostic line (the text, UTF-8, and a line feed) to the diagnostic stream
// (standard output by default) and flushes it. Safe from any thread; lines never interleave. A line
// that cannot be written (standard output closed or its reader gone) is dropped and nothing else
// happens; the process is expected to ignore SIGPIPE, which the application does at start-up.
void diag(const QString &line);

} // namespace tessary
