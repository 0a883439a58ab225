#pragma once

#include <QString>

namespace tessary {

// Writes one diagnostic line (the text, UTF-8, and a line feed) to standard output and
// flushes it. Safe from any thread; lines never interleave. A line that cannot be written
// (standard output closed or its reader gone) is dropped and nothing else happens; the
// process is expected to ignore SIGPIPE, which the application does at start-up.
void diag(const QString &line);

} // namespace tessary
