/*
 * Lays out a transcript snapshot as text or hex and writes it to a file on a thread of its own.
 * start() runs layout() there; it puts the notes of what is missing first, then sends the entries
 * through a formatter, or through one running dump for plain hex. The text leaves layout() only
 * through the write callback, so a refused write also ends the reading of the snapshot. The thread
 * leaves its outcome in error_, which the owner's thread reads once the writing has ended and
 * passes on with finished().
 */
#include "session/transcriptsave.h"

#include "session/flowthread.h"
#include "session/hexdump.h"
#include "session/messages.h"

#include "tessary/error.h"

#include <QDateTime>
#include <QSaveFile>

namespace tandrel {

namespace {

QByteArray dropped_note(qint64 bytes)
{
    // The shift by 20 turns bytes into MiB: 64 * 1024 * 1024 gives 64.
    return (messages::text(messages::SAVED_DROPPED_NOTE)
                .arg(bytes)
                .arg(TranscriptStore::SEGMENT_BYTES >> 20)
            + QLatin1Char('\n'))
        .toUtf8();
}

QByteArray unkept_note(const TranscriptStore::Snapshot &snapshot)
{
    // Read without a check, so the caller must have found unkept_since_ms set, as layout() does.
    const QDateTime since = QDateTime::fromMSecsSinceEpoch(*snapshot.unkept_since_ms);
    return (messages::text(messages::SAVED_UNKEPT_NOTE)
                .arg(since.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")), snapshot.failure)
                .arg(snapshot.unkept_bytes)
            + QLatin1Char('\n'))
        .toUtf8();
}

using Writer = std::function<bool(const QByteArray &)>;

// The plain hex view: every received byte in one dump, 16 to a line.
bool continuous_dump(const TranscriptStore::Snapshot &snapshot, const Writer &write)
{
    // Outlives the entries, so that a dump line may span them: of two entries of 10 bytes, the
    // first line takes 10 and 6, and the last 4 wait for what follows.
    QByteArray line;
    qint64 offset = 0;
    bool written = true;
    const bool whole = snapshot.read([&](const TranscriptEntry &entry) {
        if (entry.direction != Direction::Received)
            return true;
        QByteArray lines;
        for (const char byte : entry.bytes) {
            line += byte;
            if (line.size() == HexDumpFormatter::BYTES_PER_LINE) {
                lines += HexDumpFormatter::format_line(offset, line).toUtf8() + '\n';
                offset += line.size();
                line.clear();
            }
        }
        written = write(lines);
        return written;
    });
    // The bytes left over make a last, shorter line, which gets no line end.
    if (written && !line.isEmpty())
        written = write(HexDumpFormatter::format_line(offset, line).toUtf8());
    // read() also returns true when the visitor stopped it, so a refused write shows only in
    // written.
    return whole && written;
}

} // namespace

TranscriptSave::TranscriptSave(std::unique_ptr<TranscriptStore::Snapshot> snapshot,
                               TranscriptView view, QString path, QObject *parent)
    : QObject(parent),
      snapshot_(std::move(snapshot)),
      view_(view),
      path_(std::move(path))
{
}

// Defined here, where FlowThread is a complete type. thread_ is the last member and so is
// destroyed first, while the snapshot and path its function uses still exist.
TranscriptSave::~TranscriptSave() = default;

bool TranscriptSave::layout(const TranscriptStore::Snapshot &snapshot, TranscriptView view,
                            const std::function<bool(const QByteArray &)> &write)
{
    // What is missing comes first: the end that was not kept, then the start that was dropped.
    if (snapshot.unkept_since_ms && !write(unkept_note(snapshot)))
        return false;
    if (snapshot.dropped_bytes > 0 && !write(dropped_note(snapshot.dropped_bytes)))
        return false;
    if (view.hex && !view.timestamps && !view.show_sent)
        return continuous_dump(snapshot, write);
    TranscriptFormatter formatter(view);
    bool written = true;
    const bool whole = snapshot.read([&](const TranscriptEntry &entry) {
        QByteArray text;
        for (const FormattedText &piece : formatter.format(entry))
            text += piece.text.toUtf8();
        written = write(text);
        return written;
    });
    return whole && written;
}

void TranscriptSave::start()
{
    // Until the thread has finished, error_ is its own to write.
    thread_ = std::make_unique<FlowThread>([this] {
        QSaveFile file(path_);
        const auto write = [&file](const QByteArray &text) {
            return file.write(text) == text.size();
        };
        if (!file.open(QIODevice::WriteOnly)) {
            error_ = file.errorString();
        } else if (!layout(*snapshot_, view_, write)) {
            // With no error on the file itself, it was reading the snapshot that failed.
            error_ = file.error() != QFileDevice::NoError
                ? file.errorString()
                : QStringLiteral("the data kept since Connect could not be read back");
            file.cancelWriting();
        } else if (!file.commit()) {
            error_ = file.errorString();
        }
    });
    // Connected before the thread starts, so that even a very short save is reported. With this as
    // the context, the function runs on the owner's thread.
    connect(thread_.get(), &QThread::finished, this, [this] {
        thread_->wait();
        // A failure thrown on the way (out of memory, say) left the file as it was: not saved.
        if (const std::exception_ptr failure = thread_->failure(); failure && error_.isEmpty()) {
            const std::string why = tessary::failure_message(failure);
            error_ = why.empty() ? QStringLiteral("the save failed") : QString::fromStdString(why);
        }
        emit finished(error_, *snapshot_);
    });
    thread_->start();
}

} // namespace tandrel
