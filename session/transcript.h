#pragma once

#include "tessary/bytefifo.h"
#include "tessary/clientid.h"
#include "tessary/socket.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVector>

#include <optional>

namespace tandrel {

// Note: a timed line of the session's own, between the device's bytes and ours: a Connect, the
// end of a connection and why, a server's client coming and going. Its text is the words
// (bytes: their UTF-8); the views that show times or directions show it, the plain view does
// not.
enum class Direction { Received, Sent, Note };

// Who asked for a send.
enum class SendOrigin {
    Operator, // the Send button (or Enter on the send line)
    Repeat,   // a repeated send
    Command,  // a saved command
    Answer,   // an automatic answer to a received message
    Script,   // a command-line script
    File,     // a file sent (Send File)
};

// One piece of the conversation with the device: a received burst (or part of one, or a
// datagram) or one send.
struct TranscriptEntry {
    // Wall clock, ms since the epoch: when its first line began (the first byte of a received
    // piece, or of the line it continues), or a send's start.
    qint64 time_ms = 0;
    Direction direction = Direction::Received;
    QByteArray bytes;
    // The bytes as text when they are UTF-8, else nothing (text view cannot show them).
    std::optional<QString> text;
    // A datagram's sender, where the mode serves several (the UDP server).
    std::optional<tessary::PeerAddress> peer;
    // A TCP server's number for the client it came from or went to.
    tessary::ClientId client = tessary::ANY_CLIENT;
    // Continues the entry before it: a long burst handed over in parts.
    bool continues = false;
    SendOrigin origin = SendOrigin::Operator; // sends only
    // Received from a stream: each further line that starts in it, with when its first byte
    // was read. The lines of a send, or of one datagram, share its time.
    QVector<tessary::LineStart> line_starts;
    // Datagrams lost just before this one (dropped by the platform or the engine).
    qint64 dropped_before = 0;
};

using TranscriptEntries = QVector<TranscriptEntry>;

// The bytes as text when they are UTF-8, else nothing.
std::optional<QString> utf8_text(const QByteArray &bytes);

// A note of the session's own at time_ms.
TranscriptEntry note_entry(qint64 time_ms, const QString &text);

// Where a face breaks an entry's text into lines: after each LF (as the capture's escapes are
// shown), or after each line end (an LF, a CR LF, a CR alone).
enum class LineBreaks { AtLf, AtLineEnds };

// The time of each line of entry as a face shows them: the first line's is the entry's; a
// further line has one of its own when it began as a line of its own in what the device sent,
// else nothing (it shares the time of the lines before it).
QVector<std::optional<qint64>> line_times(const TranscriptEntry &entry,
                                          LineBreaks breaks = LineBreaks::AtLf);
// The time of the entry's last line that has one.
qint64 last_line_time(const TranscriptEntry &entry);

// Cuts entry before its first further line that began at time_ms or later: entry keeps the
// lines before, and the rest is returned as an entry of its own. Nothing when no line of it
// began so late.
std::optional<TranscriptEntry> split_at_time(TranscriptEntry &entry, qint64 time_ms);

// entry's bytes from `at` on (0 < at < its size; after a line end, or between characters), as a
// piece that continues it: with the time of the line it starts with (its own, where it began
// as a line of its own, else that of the line before) and the lines that start in it.
TranscriptEntry rest_of(const TranscriptEntry &entry, int at);
// entry's bytes before `at`, with the lines that start in them.
TranscriptEntry start_of(const TranscriptEntry &entry, int at);

} // namespace tandrel

Q_DECLARE_METATYPE(tandrel::TranscriptEntry)
Q_DECLARE_METATYPE(tandrel::TranscriptEntries)
