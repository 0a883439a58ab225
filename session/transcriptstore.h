#pragma once

#include "session/transcript.h"

#include <QString>
#include <QTemporaryFile>

#include <functional>
#include <memory>
#include <vector>

namespace tandrel {

// What was sent and received since Connect, kept in temporary files rather than in memory, so
// that Save can write all of it however fast the device sends: at least SEGMENT_BYTES of the
// newest entries are kept; older ones are dropped a segment at a time, and counted.
//
// Appending runs on the owner's thread; a Snapshot, taken there, may then be read on any
// thread while appending goes on.
class TranscriptStore final {
public:
    // Entries are kept in two files of about this many bytes each: the one being written and
    // the one before it.
    static constexpr qint64 SEGMENT_BYTES = 64 * 1024 * 1024;

    // What was kept at one moment. Holds its files, so that they stay while it is read.
    class Snapshot {
    public:
        // Calls visit for each entry in order, until it returns false; false when a file could
        // not be read.
        bool read(const std::function<bool(const TranscriptEntry &)> &visit) const;
        // Bytes of entries dropped before the oldest one kept.
        qint64 dropped_bytes = 0;
        // Nothing was ever kept.
        bool empty() const { return parts_.empty() && dropped_bytes == 0; }

    private:
        friend class TranscriptStore;
        struct Part {
            std::shared_ptr<QTemporaryFile> file;
            qint64 size;
        };
        std::vector<Part> parts_;
    };

    explicit TranscriptStore(qint64 segment_bytes = SEGMENT_BYTES) : segment_bytes_(segment_bytes)
    {
    }

    // Starts again, empty (a new connection).
    void clear();
    // Keeps entries. A file that cannot be written ends keeping (see failed()).
    void append(const TranscriptEntries &entries);
    std::unique_ptr<Snapshot> snapshot();

    qint64 dropped_bytes() const { return dropped_bytes_; }
    // Why entries are no longer kept, or empty while they are.
    const QString &failed() const { return failure_; }

private:
    bool start_segment();
    void write(const TranscriptEntry &entry);

    const qint64 segment_bytes_;
    std::shared_ptr<QTemporaryFile> older_;
    std::shared_ptr<QTemporaryFile> current_;
    qint64 current_size_ = 0;
    qint64 older_payload_ = 0;
    qint64 current_payload_ = 0;
    qint64 dropped_bytes_ = 0;
    QString failure_;
};

} // namespace tandrel
