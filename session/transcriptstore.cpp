/*
 * Keeps entries as binary records in two rotating temporary files and reads them back from a
 * snapshot. append() writes to current_, and start_segment() turns a full current_ into older_,
 * dropping the previous older_. A snapshot shares ownership of the files and notes how far each
 * was written, so neither rotation nor clear() takes them from a reader. write() and
 * Snapshot::read() must agree on field order, flags and stream version.
 */
#include "session/transcriptstore.h"

#include "tessary/error.h"
#include "tessary/utf8.h"

#include <QDataStream>
#include <QDir>

namespace tandrel {

namespace {

constexpr QDataStream::Version STREAM_VERSION = QDataStream::Qt_5_15;

// Bits that combine: 3 is a continuing entry with a peer. Without HAS_PEER the record has no host
// and port, so the reader must test it before going on.
enum Flags : quint8 { CONTINUES = 1, HAS_PEER = 2 };

std::optional<QString> text_of(const QByteArray &bytes) { return tessary::decode_utf8(bytes); }

} // namespace

void TranscriptStore::clear()
{
    older_.reset();
    current_.reset();
    current_size_ = 0;
    older_payload_ = 0;
    current_payload_ = 0;
    dropped_bytes_ = 0;
    failure_.clear();
}

bool TranscriptStore::start_segment()
{
    auto file = std::make_shared<QTemporaryFile>(
        QDir::temp().filePath(QStringLiteral("tandrel-transcript-XXXXXX")));
    // Opened before anything is shifted, so a failure leaves both segments and their counts in
    // place.
    if (!file->open()) {
        failure_ = file->errorString();
        return false;
    }
    if (current_) {
        // With payloads of 40 in older_ and 50 in current_, dropped_bytes_ grows by 40,
        // older_payload_ becomes 50 and the new file starts at 0.
        dropped_bytes_ += older_payload_;
        older_ = std::move(current_);
        older_payload_ = current_payload_;
    }
    current_ = std::move(file);
    current_size_ = 0;
    current_payload_ = 0;
    return true;
}

void TranscriptStore::append(const TranscriptEntries &entries)
{
    for (const TranscriptEntry &entry : entries) {
        if (!failure_.isEmpty())
            return;
        // The size is tested before writing and entries are not split, so a segment may pass the
        // limit by part of one entry: with a limit of 100 and 99 used, the next entry still goes
        // in whole.
        if ((!current_ || current_size_ >= segment_bytes_) && !start_segment())
            return;
        write(entry);
    }
}

void TranscriptStore::write(const TranscriptEntry &entry)
{
    QDataStream out(current_.get());
    out.setVersion(STREAM_VERSION);
    const quint8 flags = (entry.continues ? CONTINUES : 0) | (entry.peer ? HAS_PEER : 0);
    out << quint8(entry.direction) << flags << entry.time_ms << quint8(entry.origin);
    if (entry.peer)
        out << QByteArray::fromStdString(entry.peer->host) << qint32(entry.peer->port);
    out << entry.bytes;
    if (out.status() != QDataStream::Ok) {
        // A set failure_ makes append() skip all further entries until clear().
        failure_ = current_->errorString();
        return;
    }
    // The file size includes the record fields and decides rotation; the payload counts entry
    // bytes alone, which is what dropped_bytes_ reports.
    current_size_ = current_->pos();
    current_payload_ += entry.bytes.size();
}

std::unique_ptr<TranscriptStore::Snapshot> TranscriptStore::snapshot()
{
    auto taken = std::make_unique<Snapshot>();
    taken->dropped_bytes = dropped_bytes_;
    for (const auto &file : {older_, current_}) {
        if (!file)
            continue;
        // Readers open the file separately, so buffered bytes must reach it first. The position
        // noted next marks the end of this snapshot.
        file->flush();
        taken->parts_.push_back({file, file->pos()});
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
        // Stops at the noted size: if it was 500 and the writer has since reached 700, the later
        // records are not read.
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
            // Checked once per record, before visit, so a record cut short is not handed on.
            if (in.status() != QDataStream::Ok)
                return false;
            entry.direction = Direction(direction);
            entry.origin = SendOrigin(origin);
            entry.continues = flags & CONTINUES;
            // The text is not stored; it is decoded again from the bytes.
            entry.text = text_of(entry.bytes);
            if (!visit(entry))
                return true;
        }
    }
    return true;
}

} // namespace tandrel
