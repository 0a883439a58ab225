#include "cli/inputsender.h"

#include "cli/stdinreader.h"

#include "session/escapes.h"

#include <algorithm>

namespace tandrel::cli {

InputSender::InputSender(Session &session, Form form, QObject *parent)
    : QObject(parent),
      session_(session),
      form_(form)
{
    // Queued: a send refused at once reports from inside the call that asked for it.
    connect(&session_, &Session::send_finished, this, &InputSender::on_send_finished,
            Qt::QueuedConnection);
}

InputSender::~InputSender() = default;

void InputSender::start()
{
    if (form_.raw)
        file_size_ = StdinReader::file_size_left();
    const int max_read =
        form_.raw && form_.datagrams ? MAX_DATAGRAM_BYTES : StdinReader::READ_BYTES;
    reader_ = std::make_unique<StdinReader>(
        form_.raw ? StdinReader::Form::Raw : StdinReader::Form::Lines, max_read);
    connect(reader_.get(), &StdinReader::chunk_read, this, &InputSender::on_chunk);
    connect(reader_.get(), &StdinReader::input_ended, this, [this] {
        ended_ = true;
        emit progressed();
    });
    connect(reader_.get(), &StdinReader::input_failed, this, [this](const QString &why) {
        if (!stopped_)
            emit input_failed(why);
    });
    reader_->start();
}

void InputSender::stop()
{
    stopped_ = true;
    if (reader_)
        reader_->stop();
}

void InputSender::set_open(bool open)
{
    open_ = open;
    pump();
}

qint64 InputSender::waiting_bytes() const
{
    qint64 bytes = 0;
    for (const QByteArrayList &chunk : chunks_) {
        for (const QByteArray &piece : chunk)
            bytes += piece.size();
    }
    return bytes;
}

qint64 InputSender::ending_size() const
{
    if (ending() == LineEnding::None)
        return 0;
    return line_ending_bytes(ending(), session_.eol().value_or(QString()).toUtf8()).size();
}

InputSender::Count InputSender::count() const
{
    Count count;
    count.sent = sent_bytes_;
    count.given = reported_bytes_;
    for (const OnItsWay &send : on_their_way_)
        count.given += send.size;
    for (const QByteArrayList &chunk : chunks_)
        for (const QByteArray &piece : chunk)
            count.given += piece.size() + ending_size();
    count.whole = ended_;
    if (file_size_ && *file_size_ >= count.given) {
        count.given = *file_size_;
        count.whole = true;
    }
    return count;
}

bool InputSender::at_hand() const
{
    // At its end a descriptor still polls as readable, so without the ended_ test a finished input
    // would count as at hand forever.
    return !chunks_.empty() || (reader_ && !ended_ && reader_->readable_now());
}

void InputSender::on_chunk(const QByteArrayList &pieces)
{
    // The reader emits on its own thread, so chunks may still be queued for this one when stop is
    // called.
    if (stopped_)
        return;
    chunks_.push_back(pieces);
    pump();
    emit progressed();
}

void InputSender::pump()
{
    while (open_ && !stopped_ && !chunks_.empty()) {
        if (form_.datagrams) {
            if (int(on_their_way_.size()) >= MAX_DATAGRAMS_ON_THEIR_WAY)
                return;
            send_one_datagram();
        } else {
            if (!on_their_way_.empty())
                return;
            send_gathered();
        }
    }
}

void InputSender::send_gathered()
{
    QByteArrayList pieces;
    qint64 bytes = 0;
    int chunks = 0;
    while (!chunks_.empty() && (chunks == 0 || bytes < MAX_SEND_BYTES)) {
        for (const QByteArray &piece : chunks_.front()) {
            if (std::optional<QByteArray> ready = prepared(piece)) {
                bytes += ready->size();
                pieces.append(std::move(*ready));
            }
        }
        chunks_.pop_front();
        ++chunks;
    }
    if (pieces.isEmpty()) {
        reader_->chunks_done(chunks);
        return;
    }
    const qint64 size = bytes + pieces.size() * ending_size();
    on_their_way_.push_back({session_.send_pieces(pieces, ending()), chunks, size});
}

void InputSender::send_one_datagram()
{
    const QByteArrayList &chunk = chunks_.front();
    const std::optional<QByteArray> ready = prepared(chunk.at(taken_from_front_++));
    const bool chunk_done = taken_from_front_ >= chunk.size();
    if (chunk_done) {
        chunks_.pop_front();
        taken_from_front_ = 0;
    }
    if (ready) {
        on_their_way_.push_back(
            {session_.send(*ready, ending()), chunk_done ? 1 : 0, ready->size() + ending_size()});
        return;
    }
    if (chunk_done)
        reader_->chunks_done(1);
}

std::optional<QByteArray> InputSender::prepared(const QByteArray &piece)
{
    if (!form_.escapes)
        return piece;
    // Checked first because fromUtf8 would replace invalid bytes with U+FFFD, and the device would
    // get something other than the input.
    if (first_invalid_utf8(piece) != piece.size()) {
        emit line_skipped(QStringLiteral("not UTF-8 text (write such bytes as \\xNN)"));
        return std::nullopt;
    }
    // Every byte, a NUL included: a QByteArray's own conversion would stop at the first.
    const EscapeResult result =
        interpret_escapes(QString::fromUtf8(piece.constData(), piece.size()));
    if (!result.bytes) {
        emit line_skipped(QStringLiteral("malformed escape at character %1: %2")
                              .arg(result.position)
                              .arg(result.reason));
        return std::nullopt;
    }
    return result.bytes;
}

void InputSender::on_send_finished(const SendReport &report)
{
    const auto found =
        std::find_if(on_their_way_.begin(), on_their_way_.end(),
                     [&report](const OnItsWay &send) { return send.id == report.id; });
    if (report.origin != SendOrigin::Operator || found == on_their_way_.end())
        return;
    if (reader_ && found->chunks > 0)
        reader_->chunks_done(found->chunks);
    on_their_way_.erase(found);
    sent_bytes_ += report.sent;
    reported_bytes_ += report.size;
    if (stopped_)
        return;
    if (report.verdict == SendVerdict::ClientGone) {
        emit dropped(report);
    } else if (report.verdict != SendVerdict::Sent) {
        if (!form_.goes_on_after_a_failure) {
            stop();
            emit not_sent(report);
            return;
        }
        emit not_sent(report);
    }
    pump();
    emit progressed();
}

} // namespace tandrel::cli
