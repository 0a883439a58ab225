#pragma once

#include <QString>
#include <QtGlobal>

namespace tandrel {

// Bytes received and sent since Connect, and datagrams lost on the way in, for the status bar.
struct ByteCounters {
    quint64 received = 0;
    quint64 sent = 0;
    // Datagrams that arrived but were dropped before they could be read (by the platform, for
    // want of room, or by the engine while the reader fell behind).
    quint64 lost_datagrams = 0;

    void reset() { *this = ByteCounters{}; }
    // Negative counts (a failed call's -1, say) add nothing.
    void add_received(qint64 count) { received += count > 0 ? quint64(count) : 0; }
    void add_sent(qint64 count) { sent += count > 0 ? quint64(count) : 0; }
    void add_lost_datagrams(qint64 count) { lost_datagrams += count > 0 ? quint64(count) : 0; }

    // "Received 1234 B · Sent 56 B", and "· Lost 7 datagrams" once any were lost.
    QString text() const;
};

} // namespace tandrel
