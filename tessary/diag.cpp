#include "tessary/diag.h"

#include <cstdio>
#include <mutex>

#include <stdio_ext.h>

namespace tessary {

void diag(const QString &line)
{
    static std::mutex mutex;
    const QByteArray bytes = line.toUtf8() + '\n';
    std::lock_guard<std::mutex> lock(mutex);
    const bool written =
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout)
            == static_cast<size_t>(bytes.size())
        && std::fflush(stdout) == 0;
    if (!written) {
        // Nobody reads standard output any more (a closed pipe, a full disk): the line is
        // dropped whole, so what is left of it cannot come out in front of a later line.
        __fpurge(stdout);
        std::clearerr(stdout);
    }
}

} // namespace tessary
