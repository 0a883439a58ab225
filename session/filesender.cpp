/*
 * Feeds a file to a session in pieces, paced by the session's reports rather than by a loop over
 * the file. start() opens the file and calls pump(), which has send_piece() read and send until
 * enough pieces are on their way. Each report reaches send_finished(), which takes its piece off
 * the list and pumps again. A run finishes through end(), which leaves that list alone so that
 * late reports still add to the count.
 */
#include "session/filesender.h"

#include <QFileInfo>

#include <algorithm>

namespace tandrel {

FileSender::FileSender(Session &session, QObject *parent) : QObject(parent), session_(session)
{
    // A queued connection needs the type registered to carry the status; the static makes it
    // happen once.
    static const int id = qRegisterMetaType<FileSendStatus>("tandrel::FileSendStatus");
    Q_UNUSED(id);
    interval_.setSingleShot(true);
    interval_.setTimerType(Qt::PreciseTimer);
    connect(&interval_, &QTimer::timeout, this, [this] { pump(); });
    connect(&session_, &Session::send_finished, this, &FileSender::send_finished);
    connect(&session_, &Session::state_changed, this, [this](Session::State state) {
        if (state != Session::State::Connected && status_.running)
            end(SendVerdict::NotConnected);
    });
}

bool FileSender::start(const FileSendRequest &request, QString *why)
{
    const auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (status_.running)
        return refuse(QStringLiteral("a file is already being sent"));
    if (session_.state() != Session::State::Connected)
        return refuse(QStringLiteral("not connected"));
    const QFileInfo info(request.path);
    // A missing file passes this test, so that open() below gives the reason.
    if (info.exists() && !info.isFile())
        return refuse(QStringLiteral("not a regular file"));
    file_.close();
    file_.setFileName(request.path);
    if (!file_.open(QIODevice::ReadOnly))
        return refuse(file_.errorString());
    request_ = request;
    target_ = session_.target();
    lines_read_ = 0;
    at_end_ = false;
    on_their_way_.clear();
    status_ = FileSendStatus();
    status_.running = true;
    status_.path = request.path;
    status_.size = file_.size();
    clock_.start();
    tell();
    // This may end the run before start() returns: an empty file sent as bytes is already
    // completed here, and the result is still true.
    pump();
    return true;
}

void FileSender::cancel()
{
    if (!status_.running)
        return;
    status_.cancelled = true;
    end(std::nullopt);
}

void FileSender::pump()
{
    const bool stream =
        session_.settings().is_serial() || tessary::is_stream(session_.settings().mode);
    const int most =
        request_.form == FileSendRequest::Form::Bytes && stream ? STREAM_SENDS_ON_THEIR_WAY : 1;
    // running is tested on each turn because send_piece() can end the run, by a read error or by a
    // refusal from inside send().
    while (status_.running && !interval_.isActive() && !at_end_ && int(on_their_way_.size()) < most)
        send_piece();
    // Having read everything is not enough: the run is completed once the last piece's report has
    // come.
    if (status_.running && at_end_ && on_their_way_.empty())
        end(std::nullopt, true);
}

void FileSender::send_piece()
{
    QByteArray piece;
    qint64 bytes = 0;
    LineEnding ending = LineEnding::None;
    if (request_.form == FileSendRequest::Form::Lines) {
        std::optional<std::pair<QByteArray, qint64>> line = next_line();
        if (!line)
            return;
        piece = std::move(line->first);
        bytes = line->second;
        ending = request_.ending;
    } else {
        const bool stream =
            session_.settings().is_serial() || tessary::is_stream(session_.settings().mode);
        // On a stream, 150000 bytes go as 65536, 65536 and 18928; the empty read after them marks
        // the end.
        piece = file_.read(stream ? STREAM_PIECE : DATAGRAM_PIECE);
        if (piece.isEmpty()) {
            if (file_.error() != QFileDevice::NoError)
                fail(file_.errorString());
            at_end_ = true;
            return;
        }
        bytes = piece.size();
    }
    // Listed before send() so that a report made inside it finds the piece; send_finished()
    // accepts id 0 as a match.
    on_their_way_.push_back({0, bytes});
    const quint64 id = session_.send(piece, ending, SendOrigin::File, QString(), target_);
    // A refusal is reported from inside send(), and has taken the piece off already.
    if (!on_their_way_.empty() && on_their_way_.back().id == 0)
        on_their_way_.back().id = id;
}

std::optional<std::pair<QByteArray, qint64>> FileSender::next_line()
{
    if (file_.atEnd()) {
        at_end_ = true;
        return std::nullopt;
    }
    // Room for the longest line allowed plus CR LF. A longer one comes back cut, yet still over
    // the limit, and is refused without being read whole.
    QByteArray line = file_.readLine(MAX_LINE_BYTES + 2);
    ++lines_read_;
    if (line.isEmpty() && file_.error() != QFileDevice::NoError) {
        fail(file_.errorString());
        return std::nullopt;
    }
    // Taken before the line end is cut off: "ab\r\n" gives the piece "ab" and 4 bytes.
    const qint64 taken = line.size();
    if (line.endsWith('\n'))
        line.chop(line.endsWith("\r\n") ? 2 : 1);
    if (line.size() > MAX_LINE_BYTES) {
        fail(
            QStringLiteral("line %1 is longer than %2 bytes").arg(lines_read_).arg(MAX_LINE_BYTES));
        return std::nullopt;
    }
    // Noted along with the last line, so that no interval is started after it.
    if (file_.atEnd())
        at_end_ = true;
    return std::make_pair(line, taken);
}

void FileSender::send_finished(const SendReport &report)
{
    if (report.origin != SendOrigin::File)
        return;
    const auto found =
        std::find_if(on_their_way_.begin(), on_their_way_.end(), [&report](const OnItsWay &piece) {
            return piece.id == report.id || piece.id == 0;
        });
    if (found == on_their_way_.end())
        return;
    const qint64 bytes = found->bytes;
    on_their_way_.erase(found);
    // Of a line, the file's bytes count once it went whole; of bytes, whatever was taken.
    const bool lines = request_.form == FileSendRequest::Form::Lines;
    // A piece of 65536 bytes stopped after 1000 adds 1000; a line stopped midway adds 0.
    status_.done += report.verdict == SendVerdict::Sent ? bytes
        : lines                                         ? 0
                                                        : std::min(bytes, report.sent);
    // Returns before the verdict is looked at, so a late failure does not replace how the run
    // ended.
    if (!status_.running) {
        // Cancelled or ended while it was on its way: it still counts once it went.
        tell();
        return;
    }
    if (report.verdict != SendVerdict::Sent) {
        end(report.verdict);
        return;
    }
    // Started while a server waited for its client: the rest goes to the one that came.
    if (target_.client == tessary::ANY_CLIENT)
        target_.client = report.client;
    // While the timer runs, the pump() below sends nothing; the timeout pumps again.
    if (lines && request_.interval.count() > 0 && !at_end_)
        interval_.start(request_.interval);
    tell();
    pump();
}

void FileSender::fail(const QString &error)
{
    status_.error = error;
    at_end_ = true;
    end(std::nullopt);
}

void FileSender::end(std::optional<SendVerdict> why, bool completed)
{
    interval_.stop();
    file_.close();
    status_.running = false;
    status_.completed = completed;
    status_.stopped_by = why;
    tell();
}

void FileSender::tell()
{
    status_.elapsed_ms = clock_.isValid() ? clock_.elapsed() : 0;
    emit changed(status_);
}

} // namespace tandrel
