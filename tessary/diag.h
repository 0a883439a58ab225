#pragma once

#include <QString>

namespace tessary {

// Writes one diagnostic line (the text, UTF-8, and a line feed) to standard output and
// flushes it. Safe from any thread; lines never interleave.
void diag(const QString &line);

} // namespace tessary
