#pragma once

#include "session/transcript.h"

#include <QString>
#include <QTemporaryFile>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tandrel {

// What was sent and received since Connect, kept in temporary files rather than in memory, so
// that Save can write all of it however fast the device sends: at least SEGMENT_BYTES of the
// newest entries' bytes (what went each way: the device's bytes and ours, not the files' own)
// are kept; older ones are dropped a segment at a time, and counted.
//
// A file that cannot be written (the temporary files' folder is full) ends keeping: what was
// kept before stays whole and readable, and what comes after is counted, not kept.
//
// Appending runs on the owner's thread; a Snapshot, taken there, may then be read on any
// thread while appending goes on.
class TranscriptStore final {
public:
    // Entries are kept in two files of about this many bytes of entries each: the one being
    // written and the one before it.
    static constexpr qint64 SEGMENT_BYTES = 64 * 1024 * 1024;

    // What was kept at one moment. Holds its files, so that they stay while it is read.
    class Snapshot {
    public:
        // Calls visit for each entry in order, until it returns false; false when a file could
        // not be read.
        bool read(const std::function<bool(const TranscriptEntry &)> &visit) const;
        // Bytes of entries dropped before the oldest one kept.
        qint64 dropped_bytes = 0;
        // Keeping stopped: why, and the bytes of the entries not kept since, the first of
        // which was at unkept_since_ms.
        QString failure;
        qint64 unkept_bytes = 0;
        std::optional<qint64> unkept_since_ms;
        // Nothing was ever kept, nor left out.
        bool empty() const { return parts_.empty() && dropped_bytes == 0 && !unkept_since_ms; }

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
    // One file: its bytes written whole, and the bytes of the entries in it.
    struct Segment {
        std::shared_ptr<QTemporaryFile> file;
        qint64 size = 0;
        qint64 payload = 0;
    };

    bool start_segment();
    // Writes records to the current file: 0, or the error number when it could not (the file
    // then ends after its last whole record).
    int write(const char *records, qsizetype size);
    void stop_keeping(int error_number);
    void not_kept(const TranscriptEntry &entry);

    const qint64 segment_bytes_;
    Segment older_;
    Segment current_;
    qint64 dropped_bytes_ = 0;
    QString failure_;
    qint64 unkept_bytes_ = 0;
    std::optional<qint64> unkept_since_ms_;
};

} // namespace tandrel
