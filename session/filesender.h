#pragma once

#include "session/lineending.h"
#include "session/session.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>
#include <optional>

namespace tandrel {

// What to send of a file: its bytes as they are, or its lines (each ended by LF or CR LF in
// the file), each followed by a line ending, an interval apart.
struct FileSendRequest {
    enum class Form { Bytes, Lines };
    QString path;
    Form form = Form::Bytes;
    // Lines: from the end of one line's send to the start of the next.
    std::chrono::milliseconds interval{0};
    LineEnding ending = LineEnding::AsConnected; // lines only
};

struct FileSendStatus {
    bool running = false;
    QString path;
    qint64 size = 0; // the file's bytes
    qint64 done = 0; // of those, taken by the device's side (lines: with their line ends)
    qint64 elapsed_ms = 0;
    // How it ended: completed; cancelled; or the verdict of the send that did not go out
    // whole (NotConnected when the connection ended); or the file could not be read.
    bool completed = false;
    bool cancelled = false;
    std::optional<SendVerdict> stopped_by;
    QString error;
};

// Sends a file to the device through a session's public face, a piece at a time so that
// memory stays bounded and the device's pace shows: on a stream STREAM_PIECE bytes a send,
// STREAM_SENDS_ON_THEIR_WAY of them on their way at once; on datagrams one DATAGRAM_PIECE
// bytes a datagram, one at a time; lines one send each. It ends when the file has gone, at
// cancel(), with the connection, or at a send that does not go out whole. All of it is for the
// connection, and a TCP server's client, it started on (or the client its first piece
// reached): once that one has gone, the rest goes to no one. Only regular files: a device or a
// pipe could go on without end.
class FileSender final : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 STREAM_PIECE = 64 * 1024;
    static constexpr qint64 DATAGRAM_PIECE = 1024;
    static constexpr int STREAM_SENDS_ON_THEIR_WAY = 2;
    // Lines: a longer one is refused (the file is better sent as bytes).
    static constexpr qint64 MAX_LINE_BYTES = 1024 * 1024;

    explicit FileSender(Session &session, QObject *parent = nullptr);

    // Starts sending; false, with why, when it cannot: not connected, a file already on its
    // way, or a file that cannot be read.
    bool start(const FileSendRequest &request, QString *why);
    // Sends nothing more; what is already on its way still counts once it has gone.
    void cancel();
    const FileSendStatus &status() const { return status_; }
    // Since the start, still counting while a file goes.
    qint64 elapsed_ms() const { return status_.running ? clock_.elapsed() : status_.elapsed_ms; }

signals:
    void changed(const tandrel::FileSendStatus &status);

private:
    struct OnItsWay {
        quint64 id = 0; // 0 until the session has given it (a refusal is told before)
        qint64 bytes = 0;
    };

    void pump();
    void send_piece();
    // The next line without its line end, and the file's bytes it took; nothing at the end
    // of the file. Ends the send with an error for a line that is too long or unreadable.
    std::optional<std::pair<QByteArray, qint64>> next_line();
    void send_finished(const SendReport &report);
    void end(std::optional<SendVerdict> why, bool completed = false);
    void fail(const QString &error);
    void tell();

    Session &session_;
    FileSendRequest request_;
    // The connection, and a TCP server's client, all of the file is for.
    SendTarget target_;
    FileSendStatus status_;
    QFile file_;
    qint64 lines_read_ = 0;
    bool at_end_ = false;
    std::deque<OnItsWay> on_their_way_;
    QTimer interval_;
    QElapsedTimer clock_;
};

} // namespace tandrel

Q_DECLARE_METATYPE(tandrel::FileSendStatus)
