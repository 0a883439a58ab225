#pragma once

#include <QString>
#include <QtGlobal>

namespace tandrel {

// Bytes received and sent since Connect, for the status bar.
struct ByteCounters {
    quint64 received = 0;
    quint64 sent = 0;

    void reset() { *this = ByteCounters{}; }
    // Negative counts (a failed call's -1, say) add nothing.
    void add_received(qint64 count) { received += count > 0 ? quint64(count) : 0; }
    void add_sent(qint64 count) { sent += count > 0 ? quint64(count) : 0; }

    // "Received 1234 B · Sent 56 B"
    QString text() const;
};

} // namespace tandrel
