#include "session/capturefile.h"

#include "session/escapes.h"
#include "session/messages.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>

namespace tandrel {

namespace {

constexpr qint64 MS_PER_DAY = 86400000;
// The Julian day of 1970-01-01: added to the days since the epoch it gives QDate's day number, and
// subtracted it leads back.
constexpr qint64 UNIX_EPOCH_JULIAN_DAY = 2440588;
// The local times a line can hold: 0001-01-01T00:00:00.000 to 9999-12-31T23:59:59.999.
constexpr qint64 EARLIEST_LOCAL_MS = -62135596800000;
constexpr qint64 LATEST_LOCAL_MS = 253402300799999;
// 23:59, the largest offset that parse_offset accepts.
constexpr int MAX_OFFSET_SECONDS = 23 * 3600 + 59 * 60;

// "2026-12-16T05:10:46.123", then "Z" or "+01:00".
constexpr int LOCAL_TIME_LENGTH = 23;
constexpr int OFFSET_LENGTH = 6;

// The local zone's offset at that moment, in whole minutes: the line has no room for seconds,
// and the time written must come back exactly.
int local_offset_seconds(qint64 time_ms)
{
    const int offset = QDateTime::fromMSecsSinceEpoch(time_ms, Qt::LocalTime).offsetFromUtc();
    // Integer division drops the seconds towards zero on either side: 1172 s (19 min 32 s) becomes
    // 1140, and -1172 becomes -1140.
    return std::clamp(offset / 60 * 60, -MAX_OFFSET_SECONDS, MAX_OFFSET_SECONDS);
}

QByteArray two_digits(int value) { return QByteArray::number(value).rightJustified(2, '0'); }

QByteArray offset_text(int offset_seconds)
{
    // The sign is taken from the offset itself, the digits from its size: -5400 s is 90 minutes,
    // "-01:30". Zero is written "+00:00", though "Z" is read too.
    const int minutes = std::abs(offset_seconds) / 60;
    return (offset_seconds < 0 ? "-" : "+") + two_digits(minutes / 60) + ':'
        + two_digits(minutes % 60);
}

QByteArray time_text(qint64 time_ms, int offset)
{
    const qint64 local =
        std::clamp(time_ms + offset * qint64{1000}, EARLIEST_LOCAL_MS, LATEST_LOCAL_MS);
    const qint64 day = local >= 0 ? local / MS_PER_DAY : (local - MS_PER_DAY + 1) / MS_PER_DAY;
    const auto in_day = static_cast<int>(local - day * MS_PER_DAY);
    const QDate date = QDate::fromJulianDay(UNIX_EPOCH_JULIAN_DAY + day);
    const int seconds = in_day / 1000;
    return QByteArray::number(date.year()).rightJustified(4, '0') + '-' + two_digits(date.month())
        + '-' + two_digits(date.day()) + 'T' + two_digits(seconds / 3600) + ':'
        + two_digits(seconds / 60 % 60) + ':' + two_digits(seconds % 60) + '.'
        + QByteArray::number(in_day % 1000).rightJustified(3, '0') + offset_text(offset);
}

QByteArray time_text(qint64 time_ms) { return time_text(time_ms, local_offset_seconds(time_ms)); }

QByteArray peer_text(const tessary::PeerAddress &peer)
{
    // The direction ends at the first blank, so the host may not hold one.
    const QString host = escape_bytes(QByteArray::fromStdString(peer.host))
                             .replace(QLatin1Char(' '), QLatin1String("\\x20"));
    // The host may hold colons of its own, as IPv6 addresses do: parse_peer takes the last one as
    // the start of the port.
    return '@' + host.toUtf8() + ':' + QByteArray::number(peer.port);
}

// A piece of a malformed line, short and readable enough for a message.
QString excerpt(const QByteArray &piece)
{
    constexpr int MAX_SHOWN = 40;
    // Cut before escaping, so the limit is in bytes and the text shown may be longer.
    const QString text = escape_bytes(piece.left(MAX_SHOWN));
    return piece.size() <= MAX_SHOWN ? text : text + QChar(0x2026);
}

// The number made of the count ASCII digits at `at`, or -1.
int digits_at(const QByteArray &text, int at, int count)
{
    int value = 0;
    for (int k = at; k < at + count; ++k) {
        // A position past the end gives -1 and is not read. Callers ask for at most five digits,
        // so the value cannot overflow.
        if (k >= text.size() || text[k] < '0' || text[k] > '9')
            return -1;
        value = value * 10 + (text[k] - '0');
    }
    return value;
}

// False past the end, which lets parse_time test a token of any length.
bool char_is(const QByteArray &text, int at, char c) { return at < text.size() && text[at] == c; }

// The offset of "Z" or "+01:00" at `at`, or nothing.
std::optional<int> parse_offset(const QByteArray &token, int at)
{
    // The exact lengths here and below refuse anything that follows the offset.
    if (token.size() == at + 1 && token[at] == 'Z')
        return 0;
    if (token.size() != at + OFFSET_LENGTH || !(token[at] == '+' || token[at] == '-')
        || !char_is(token, at + 3, ':'))
        return std::nullopt;
    const int hours = digits_at(token, at + 1, 2);
    const int minutes = digits_at(token, at + 4, 2);
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59)
        return std::nullopt;
    const int seconds = hours * 3600 + minutes * 60;
    return token[at] == '-' ? -seconds : seconds;
}

// The moment in UTC, and the offset it was written with, which the moment alone would not tell.
struct LineTime {
    qint64 time_ms;
    int offset_seconds;
};

std::optional<LineTime> parse_time(const QByteArray &token)
{
    // The separators fix where each number lies, so they are tested before the digits between
    // them.
    if (!char_is(token, 4, '-') || !char_is(token, 7, '-') || !char_is(token, 10, 'T')
        || !char_is(token, 13, ':') || !char_is(token, 16, ':') || !char_is(token, 19, '.'))
        return std::nullopt;
    const int year = digits_at(token, 0, 4);
    const int month = digits_at(token, 5, 2);
    const int day = digits_at(token, 8, 2);
    const int hour = digits_at(token, 11, 2);
    const int minute = digits_at(token, 14, 2);
    const int second = digits_at(token, 17, 2);
    const int ms = digits_at(token, 20, 3);
    const std::optional<int> offset = parse_offset(token, LOCAL_TIME_LENGTH);
    // Month and day are only tested for being digits here; QDate then refuses dates that do not
    // exist, such as 30 February. A second of 60 is refused.
    if (year < 1 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59
        || second < 0 || second > 59 || ms < 0 || !offset)
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    const qint64 local = (date.toJulianDay() - UNIX_EPOCH_JULIAN_DAY) * MS_PER_DAY
        + ((hour * 60 + minute) * 60 + second) * qint64{1000} + ms;
    // Local time less its offset is UTC: 05:10:46+01:00 is 04:10:46.
    return LineTime{local - *offset * qint64{1000}, *offset};
}

// Characters before byte `end` of a line whose bytes up to there are valid UTF-8.
int characters_before(const QByteArray &line, int end)
{
    int count = 0;
    // Bytes of the form 10xxxxxx continue a character and are not counted: "é", the bytes C3 A9,
    // counts once.
    for (int k = 0; k < end; ++k)
        count += (static_cast<unsigned char>(line[k]) & 0xC0) != 0x80;
    return count;
}

// Text of a line that must be UTF-8, decoded exactly; or why not.
std::optional<QString> utf8_field(const QByteArray &line, int from, int to, QString *error)
{
    const QByteArray field = line.mid(from, to - from);
    const int invalid = first_invalid_utf8(field);
    if (invalid < field.size()) {
        *error = QStringLiteral("byte %1 of the line is not UTF-8").arg(from + invalid + 1);
        return std::nullopt;
    }
    return matchable_text(field); // valid UTF-8: the text exactly, U+FEFF included
}

// "host:port" after the @ of a direction.
std::optional<tessary::PeerAddress> parse_peer(const QByteArray &line, int from, int to,
                                               QString *error)
{
    // Searched backwards from the end of the direction, so colons among the entry's bytes are not
    // seen. With no colon in the sender, the search runs on into the time and finds one there,
    // which the test against `from` rejects.
    const int colon = line.lastIndexOf(':', to - 1);
    const int port_length = to - colon - 1;
    const bool port_fits = colon >= from && port_length >= 1 && port_length <= 5;
    const int port = port_fits ? digits_at(line, colon + 1, port_length) : -1;
    if (port < 0 || port > 65535) {
        *error = QStringLiteral("\"%1\" is not a sender host:port")
                     .arg(excerpt(line.mid(from, to - from)));
        return std::nullopt;
    }
    const std::optional<QString> host = utf8_field(line, from, colon, error);
    if (!host)
        return std::nullopt;
    // Undoes peer_text: a "\x20" in the host is a blank again.
    const EscapeResult bytes = interpret_escapes(*host);
    if (!bytes.bytes) {
        *error = QStringLiteral("character %1: %2")
                     .arg(characters_before(line, from) + bytes.position)
                     .arg(bytes.reason);
        return std::nullopt;
    }
    return tessary::PeerAddress{bytes.bytes->toStdString(), port};
}

Direction direction_of(char mark)
{
    switch (mark) {
    case '>':
        return Direction::Sent;
    case '*':
        return Direction::Note;
    default:
        return Direction::Received;
    }
}

QByteArray direction_mark(Direction direction)
{
    switch (direction) {
    case Direction::Sent:
        return " >";
    case Direction::Note:
        return " *";
    case Direction::Received:
        break;
    }
    return " <";
}

// One line that is neither empty nor a comment.
std::optional<CaptureEntry> parse_line(const QByteArray &line, QString *error)
{
    const int time_end = line.indexOf(' ') < 0 ? line.size() : line.indexOf(' ');
    const std::optional<LineTime> time = parse_time(line.left(time_end));
    if (!time) {
        *error = QStringLiteral("\"%1\" is not a time like 2026-12-16T05:10:46.123+01:00")
                     .arg(excerpt(line.left(time_end)));
        return std::nullopt;
    }
    if (time_end == line.size()) {
        *error = QStringLiteral("no direction after the time");
        return std::nullopt;
    }
    const int direction_start = time_end + 1;
    const int direction_end =
        line.indexOf(' ', direction_start) < 0 ? line.size() : line.indexOf(' ', direction_start);
    const QByteArray direction = line.mid(direction_start, direction_end - direction_start);
    const bool with_peer = direction.size() > 2 && direction[1] == '@' && direction[0] != '*';
    if (direction.isEmpty() || (direction[0] != '<' && direction[0] != '>' && direction[0] != '*')
        || (direction.size() > 1 && !with_peer)) {
        *error = QStringLiteral("\"%1\" is not a direction: > sent, < received, <@host:port "
                                "received from that sender, * a note")
                     .arg(excerpt(direction));
        return std::nullopt;
    }
    CaptureEntry entry;
    entry.time_ms = time->time_ms;
    entry.utc_offset_seconds = time->offset_seconds;
    entry.direction = direction_of(direction[0]);
    if (with_peer) {
        entry.peer = parse_peer(line, direction_start + 2, direction_end, error);
        if (!entry.peer)
            return std::nullopt;
    }
    const int bytes_start = std::min(direction_end + 1, static_cast<int>(line.size()));
    const std::optional<QString> text = utf8_field(line, bytes_start, line.size(), error);
    if (!text)
        return std::nullopt;
    const EscapeResult bytes = interpret_escapes(*text);
    if (!bytes.bytes) {
        *error = QStringLiteral("character %1: %2")
                     .arg(characters_before(line, bytes_start) + bytes.position)
                     .arg(bytes.reason);
        return std::nullopt;
    }
    entry.bytes = *bytes.bytes;
    return entry;
}

} // namespace

QByteArray capture_time(qint64 time_ms) { return time_text(time_ms); }

QByteArray CaptureTimes::time(qint64 time_ms)
{
    const qint64 minute = time_ms >= 0 ? time_ms / 60000 : (time_ms - 59999) / 60000;
    if (minute != minute_) {
        minute_ = minute;
        offset_seconds_ = local_offset_seconds(time_ms);
    }
    return time_text(time_ms, offset_seconds_);
}

QByteArray capture_line(const TranscriptEntry &entry)
{
    QByteArray direction = direction_mark(entry.direction);
    if (entry.peer && entry.direction != Direction::Note)
        direction += peer_text(*entry.peer);
    direction += ' ';
    const auto line = [&](qint64 time_ms, int from, int to) {
        return time_text(time_ms) + direction
            + escape_bytes(entry.bytes.mid(from, to - from)).toUtf8() + '\n';
    };
    // Each line the device sent with its own time: the bytes still read back as they came.
    QByteArray lines;
    int from = 0;
    qint64 time_ms = entry.time_ms;
    for (const tessary::LineStart &start : entry.line_starts) {
        lines += line(time_ms, from, start.offset);
        from = start.offset;
        time_ms = start.time_ms;
    }
    return lines + line(time_ms, from, entry.bytes.size());
}

QByteArray capture_header(const QStringList &details)
{
    QByteArray header = QByteArray("# ") + messages::application_name
        + " capture: TIME DIRECTION BYTES; see the README\n";
    header += QByteArray("# Written by ") + messages::application_name + ' '
        + messages::application_version + ". TIME: local time and its offset from UTC.\n";
    header += "# DIRECTION: > sent, < received, <@host:port received from that sender, * a note "
              "of the session's own (a Connect, a connection's end, a client).\n";
    header += "# BYTES: as they went; \\\\ \\r \\n \\t \\0 and \\xNN stand for a backslash, "
              "control bytes and bytes that are not UTF-8.\n";
    for (const QString &detail : details)
        header += "# " + escape_bytes(detail.toUtf8()).toUtf8() + '\n';
    return header;
}

CaptureReading read_capture(const QByteArray &content)
{
    CaptureReading reading;
    static const QByteArray BOM("\xEF\xBB\xBF");
    int start = content.startsWith(BOM) ? BOM.size() : 0;
    // Blank lines and comments are numbered too, so the error line is the one an editor shows.
    // After a final LF the start equals the size and the loop ends, with no empty line read.
    for (int number = 1; start < content.size(); ++number) {
        const int newline = content.indexOf('\n', start);
        const int end = newline < 0 ? content.size() : newline;
        QByteArray line = content.mid(start, end - start);
        // Moved on before anything can skip the line, or a skipped one would be read for ever.
        start = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        QString error;
        std::optional<CaptureEntry> entry = parse_line(line, &error);
        // A capture whose writing stopped part way (a full disk) ends in a cut line, which
        // would read as a shorter entry than the one that happened.
        if (entry && newline < 0) {
            entry.reset();
            error = QStringLiteral("the last line is cut short: it has no line end");
        }
        if (!entry) {
            reading.error_line = number;
            reading.error = error;
            break;
        }
        reading.entries.append(std::move(*entry));
    }
    return reading;
}

} // namespace tandrel
