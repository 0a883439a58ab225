#pragma once

#include "session/transcript.h"
#include "tessary/socket.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <limits>
#include <optional>

// A capture: the whole conversation with a device, both directions, with times, one line per
// transcript entry (per line of what a stream sent, each with its own time), written as it
// happens:
//
//     2026-12-16T05:10:46.123+01:00 > PING 42\r\n
//     2026-12-16T05:10:46.276+01:00 < PONG 42\r\n
//     2026-12-16T05:10:47.001+01:00 <@192.168.1.7:5000 a datagram\x00\xFF
//
// The local time with milliseconds and its offset from UTC, one blank, the direction (">" sent,
// "<" received, "<@host:port" received from that sender; ">@host:port" sent to that peer; "*"
// a note of the session's own, whose bytes are its words in UTF-8), one blank, then the bytes
// as escape_bytes writes them, which leaves no line break in them: the lines read back byte for
// byte. An empty entry ends after the blank that follows the direction. Lines that start with
// "#" are comments. A note reads:
//
//     2026-12-16T05:10:45.998+01:00 * connected to 192.168.1.7:5000
namespace tandrel {

// One entry's line, ending with "\n"; an entry that holds several lines of a stream gives one
// line for each, with its own time (read back, they make the entry's bytes again). The time is
// entry.time_ms (or the line's) in the local time zone, its offset in whole minutes. Times whose
// local date falls outside the years 1 to 9999, which no clock gives, are written as the nearest
// end of that range. A sender's host is written with escapes (a blank as \x20), so that any host
// reads back; a port must be 0..65535.
QByteArray capture_line(const TranscriptEntry &entry);

// The time of a line, as the capture writes it: "2026-12-16T05:10:46.123+01:00".
QByteArray capture_time(qint64 time_ms);

// The times of many lines, as capture_time writes them, for a table of values: the local
// zone's offset (which asks the platform's time zone files each time) is looked up once a
// minute of the times given, since zones change their offsets only at whole minutes.
class CaptureTimes final {
public:
    QByteArray time(qint64 time_ms);

private:
    qint64 minute_ = std::numeric_limits<qint64>::min();
    int offset_seconds_ = 0;
};

// Comment lines for the start of a capture file, for whoever reads it: the first names the
// program and the format, the second explains the fields, then one line per detail (the
// connection, when it started; control characters in them are written as escapes).
QByteArray capture_header(const QStringList &details = {});

struct CaptureEntry {
    qint64 time_ms = 0; // ms since the epoch, UTC
    Direction direction = Direction::Received;
    std::optional<tessary::PeerAddress> peer;
    QByteArray bytes;
    int utc_offset_seconds = 0; // of the local time written in the line; "Z" gives 0
};

struct CaptureReading {
    QVector<CaptureEntry> entries; // the entries before the first malformed line
    int error_line = 0;            // 1-based; 0 when every line was read
    QString error;
};

// Reads a capture, up to its first malformed line. Accepted besides what capture_line writes:
// "Z" for the offset, a direction without the blank after it (an empty entry), CRLF line ends,
// a UTF-8 byte-order mark at the start, and empty lines. A last entry without its line end was
// cut short (the writing stopped part way): it is reported as malformed, not read.
CaptureReading read_capture(const QByteArray &content);

} // namespace tandrel
