/*
 * Keeps transcript entries as binary records in at most two temporary files, and reads them back
 * through snapshots. append() gathers records and writes them in one go, and start_segment() moves
 * on to a new file once the current one has its fill, letting the older one go. A non-empty
 * failure_ is the switch that ends keeping: from then on entries are only counted, until clear().
 * A snapshot shares the files and remembers how long each was, so later appends do not show in it.
 */
#include "session/transcriptstore.h"

#include <QDataStream>
#include <QDir>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tandrel {

namespace {

// Writing and reading must both set this version, or the records would not read back alike.
constexpr QDataStream::Version STREAM_VERSION = QDataStream::Qt_5_15;

// Tells the reader which optional parts a record has; put_record() and Snapshot::read() must agree
// on them.
enum Flags : quint8 { CONTINUES = 1, HAS_PEER = 2, HAS_LINES = 4 };

// The bytes that went each way; a note of the session's own is no part of them.
qint64 payload_of(const TranscriptEntry &entry)
{
    return entry.direction == Direction::Note ? 0 : entry.bytes.size();
}

void put_varint(QByteArray &out, quint64 value)
{
    // Seven bits a byte, the lowest first, with the top bit set while more follow: 300 becomes
    // 0xAC 0x02.
    while (value >= 0x80) {
        out += char(quint8(value) | 0x80);
        value >>= 7;
    }
    out += char(value);
}

// False past the end, or for more than 64 bits.
bool take_varint(const QByteArray &in, int &at, quint64 &value)
{
    value = 0;
    for (int shift = 0; shift < 64 && at < in.size(); shift += 7) {
        const quint8 byte = quint8(in[at++]);
        value |= quint64(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return true;
    }
    return false;
}

// Makes small steps of either sign small numbers, so that they stay one byte as a varint: 0, -1,
// 1, -2 become 0, 1, 2, 3.
quint64 zigzag(qint64 value) { return (quint64(value) << 1) ^ quint64(value >> 63); }
qint64 unzigzag(quint64 value) { return qint64(value >> 1) ^ -qint64(value & 1); }

// A stream's lines, each its offset and time as a step from the one before: a short line read
// in the same millisecond as the one before takes two bytes, where a line of two bytes is
// common, instead of twelve.
QByteArray packed(const TranscriptEntry &entry)
{
    QByteArray out;
    out.reserve(entry.line_starts.size() * 2 + 8);
    // The count goes first. Lines at offsets 0 and 5, both at the entry's own time, pack to the
    // five bytes 2, 0, 0, 5, 0.
    put_varint(out, quint64(entry.line_starts.size()));
    int offset = 0;
    qint64 time = entry.time_ms;
    for (const tessary::LineStart &start : entry.line_starts) {
        put_varint(out, quint64(start.offset - offset));
        put_varint(out, zigzag(start.time_ms - time));
        offset = start.offset;
        time = start.time_ms;
    }
    return out;
}

bool unpack(const QByteArray &in, TranscriptEntry &entry)
{
    int at = 0;
    quint64 count = 0;
    // Each line takes at least two bytes, so a count above the size is damage; it is refused
    // before memory is reserved for it.
    if (!take_varint(in, at, count) || count > quint64(in.size()))
        return false;
    entry.line_starts.reserve(int(count));
    qint64 offset = 0;
    qint64 time = entry.time_ms;
    for (quint64 k = 0; k < count; ++k) {
        quint64 step = 0;
        quint64 delta = 0;
        if (!take_varint(in, at, step) || !take_varint(in, at, delta))
            return false;
        offset += qint64(step);
        time += unzigzag(delta);
        entry.line_starts.append({int(offset), time});
    }
    // Bytes left over mean that the count and the data do not belong together.
    return at == in.size();
}

// The order of the fields is the file format, and Snapshot::read() takes them in the same order.
// The text is left out, as it can be made again from the bytes.
void put_record(QByteArray &records, const TranscriptEntry &entry)
{
    QDataStream out(&records, QIODevice::WriteOnly | QIODevice::Append);
    out.setVersion(STREAM_VERSION);
    const quint8 flags = (entry.continues ? CONTINUES : 0) | (entry.peer ? HAS_PEER : 0)
        | (entry.line_starts.isEmpty() ? 0 : HAS_LINES);
    out << quint8(entry.direction) << flags << entry.time_ms << quint8(entry.origin);
    if (entry.peer)
        out << QByteArray::fromStdString(entry.peer->host) << qint32(entry.peer->port);
    out << entry.bytes;
    if (!entry.line_starts.isEmpty())
        out << packed(entry);
}

} // namespace

void TranscriptStore::clear()
{
    older_ = Segment();
    current_ = Segment();
    dropped_bytes_ = 0;
    failure_.clear();
    unkept_bytes_ = 0;
    unkept_since_ms_.reset();
}

bool TranscriptStore::start_segment()
{
    auto file = std::make_shared<QTemporaryFile>(
        QDir::temp().filePath(QStringLiteral("tandrel-transcript-XXXXXX")));
    // Opened before anything is moved: on failure both segments stay as they were and can still be
    // read.
    if (!file->open()) {
        failure_ = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(QDir::tempPath()),
                                                file->errorString());
        return false;
    }
    // There is nothing to move on the first segment. After that the older file is let go and its
    // payload counted as dropped; a snapshot that shares the file keeps it alive.
    if (current_.file) {
        dropped_bytes_ += older_.payload;
        older_ = std::move(current_);
    }
    current_ = Segment{std::move(file), 0, 0};
    return true;
}

void TranscriptStore::not_kept(const TranscriptEntry &entry)
{
    // Only the first entry left out sets the time. A note can set it too, though it adds no bytes.
    if (!unkept_since_ms_)
        unkept_since_ms_ = entry.time_ms;
    unkept_bytes_ += payload_of(entry);
}

void TranscriptStore::append(const TranscriptEntries &entries)
{
    // Records are gathered and written together: one write per call, not per entry.
    QByteArray records;
    // Where each gathered record ends in records, so that they can be written one at a time if the
    // whole does not fit.
    QVector<int> record_ends;
    qint64 gathered_payload = 0;
    int first_gathered = 0;
    const auto write_gathered = [&](int end) {
        if (records.isEmpty())
            return;
        // A failed write is cut back to the old size, so the loop below can start again from the
        // first record without doubling any.
        int error_number = write(records.constData(), records.size());
        if (error_number == 0) {
            current_.payload += gathered_payload;
        } else {
            // Of more than the room left, what fits is still kept, a record at a time.
            int k = first_gathered;
            int at = 0;
            for (const int record_end : record_ends) {
                error_number = write(records.constData() + at, record_end - at);
                if (error_number != 0)
                    break;
                current_.payload += payload_of(entries[k++]);
                at = record_end;
            }
            // k stands at the first entry not written: if the third of four fails, two are kept
            // and the last two counted as not kept.
            stop_keeping(error_number);
            for (; k < end; ++k)
                not_kept(entries[k]);
        }
        records.clear();
        record_ends.clear();
        gathered_payload = 0;
    };
    for (int i = 0; i < entries.size(); ++i) {
        const TranscriptEntry &entry = entries[i];
        // Looked at before an entry is added, so a segment may pass the limit by its last entry,
        // and an entry is never split between files.
        if (failure_.isEmpty()
            && (!current_.file || current_.payload + gathered_payload >= segment_bytes_)) {
            write_gathered(i);
            // Asked again because writing the gathered records may itself have ended keeping.
            if (failure_.isEmpty())
                start_segment();
        }
        if (!failure_.isEmpty()) {
            not_kept(entry);
            continue;
        }
        if (records.isEmpty())
            first_gathered = i;
        put_record(records, entry);
        record_ends.append(int(records.size()));
        gathered_payload += payload_of(entry);
    }
    write_gathered(entries.size());
}

int TranscriptStore::write(const char *records, qsizetype size)
{
    // Written on the descriptor: a failed write is known here, not at some later flush, and
    // the file can be cut back to its last whole record.
    const int fd = current_.file->handle();
    qsizetype done = 0;
    while (done < size) {
        const ssize_t taken = ::write(fd, records + done, size_t(size - done));
        if (taken > 0) {
            done += taken;
            continue;
        }
        if (taken < 0 && errno == EINTR)
            continue;
        // A write that takes nothing yet reports no error is treated as a full disk, or the loop
        // would not end.
        const int error_number = taken < 0 ? errno : ENOSPC;
        // current_.size still counts whole records only. The position must go back too, or the
        // next write would leave a gap after the cut.
        if (::ftruncate(fd, current_.size) == 0)
            ::lseek(fd, current_.size, SEEK_SET);
        return error_number;
    }
    current_.size += size;
    return 0;
}

void TranscriptStore::stop_keeping(int error_number)
{
    failure_ = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(QDir::tempPath()),
                                            QString::fromLocal8Bit(std::strerror(error_number)));
}

std::unique_ptr<TranscriptStore::Snapshot> TranscriptStore::snapshot()
{
    auto taken = std::make_unique<Snapshot>();
    taken->dropped_bytes = dropped_bytes_;
    taken->failure = failure_;
    taken->unkept_bytes = unkept_bytes_;
    taken->unkept_since_ms = unkept_since_ms_;
    // The older segment goes first, so that read() visits the entries in the order they were
    // appended.
    for (const Segment *segment : {&older_, &current_}) {
        if (segment->file)
            taken->parts_.push_back({segment->file, segment->size});
    }
    return taken;
}

bool TranscriptStore::Snapshot::read(
    const std::function<bool(const TranscriptEntry &)> &visit) const
{
    for (const Part &part : parts_) {
        // A file of its own on the same name: the writer's position is left alone.
        QFile file(part.file->fileName());
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QDataStream in(&file);
        in.setVersion(STREAM_VERSION);
        // Stops at the size noted in the snapshot, as the file may have grown since.
        while (file.pos() < part.size) {
            TranscriptEntry entry;
            quint8 direction = 0;
            quint8 flags = 0;
            quint8 origin = 0;
            in >> direction >> flags >> entry.time_ms >> origin;
            if (flags & HAS_PEER) {
                QByteArray host;
                qint32 port = 0;
                in >> host >> port;
                entry.peer = tessary::PeerAddress{host.toStdString(), port};
            }
            in >> entry.bytes;
            if (flags & HAS_LINES) {
                QByteArray lines;
                in >> lines;
                if (in.status() == QDataStream::Ok && !unpack(lines, entry))
                    return false;
            }
            if (in.status() != QDataStream::Ok)
                return false;
            entry.direction = Direction(direction);
            entry.origin = SendOrigin(origin);
            entry.continues = flags & CONTINUES;
            entry.text = utf8_text(entry.bytes);
            // A visitor that has had enough is no read failure; the caller must remember for
            // itself that it stopped.
            if (!visit(entry))
                return true;
        }
    }
    return true;
}

} // namespace tandrel
