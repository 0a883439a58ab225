#include "cli/entryprinter.h"

#include "session/capturefile.h"
#include "session/escapes.h"

#include "tessary/utf8.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tandrel::cli {

EntryPrinter::EntryPrinter(const CliOptions &options)
    : show_sent_(options.show_sent),
      formatter_(TranscriptView{options.timestamps, options.show_sent, options.hex})
{
    if (options.values && !values_.set_pattern(QString::fromStdString(*options.values)))
        style_ = Style::Quiet; // refused with the command line already
    else if (options.quiet)
        style_ = Style::Quiet;
    else if (options.raw)
        style_ = Style::Raw;
    else if (options.json)
        style_ = Style::Json;
    else if (options.values)
        style_ = Style::Values;
    else if (options.hex || options.timestamps || options.show_sent)
        style_ = Style::Formatted;
    else
        style_ = Style::Plain;
}

QByteArray EntryPrinter::print(const TranscriptEntries &entries,
                               const std::optional<tessary::PeerAddress> &peer)
{
    QByteArray out;
    for (const TranscriptEntry &entry : entries) {
        switch (style_) {
        case Style::Quiet:
            break;
        case Style::Raw:
            if (entry.direction == Direction::Received)
                out += entry.bytes;
            break;
        case Style::Plain:
            if (entry.direction == Direction::Received)
                out += readable_bytes(entry.bytes);
            break;
        case Style::Formatted:
            out += formatted(entry);
            break;
        case Style::Json:
            // For programs, the tool's notes are events among the data, told apart by their
            // direction.
            if (entry.direction != Direction::Sent || show_sent_)
                out += json_line(entry, entry.peer ? entry.peer : peer) + '\n';
            break;
        case Style::Values:
            break;
        }
    }
    if (style_ == Style::Values) {
        for (const ValueLine &line : values_.take(entries, QDateTime::currentMSecsSinceEpoch()))
            out += values_row(line, times_);
    }
    return out;
}

QByteArray values_row(const ValueLine &line, CaptureTimes &times)
{
    QStringList fields{QString::fromLatin1(times.time(line.time_ms))};
    for (const LineValue &value : line.values)
        fields << value.text;
    return csv_row(fields);
}

QByteArray EntryPrinter::formatted(const TranscriptEntry &entry)
{
    // The layout leaves out what is not text; here every byte is shown, told apart.
    TranscriptEntry shown = entry;
    const QByteArray readable = readable_bytes(shown.bytes);
    shown.text = QString::fromUtf8(readable.constData(), readable.size());
    QString text;
    for (const FormattedText &piece : formatter_.format(shown))
        text += piece.text;
    // An entry that formats to nothing leaves the flag as the last visible output set it.
    if (!text.isEmpty())
        at_line_start_ = text.endsWith(QLatin1Char('\n'));
    return text.toUtf8();
}

QByteArray EntryPrinter::finish()
{
    if (style_ == Style::Values) {
        QByteArray out;
        for (const ValueLine &line : values_.finish())
            out += values_row(line, times_);
        return out;
    }
    if (style_ != Style::Formatted || at_line_start_)
        return QByteArray();
    at_line_start_ = true;
    return QByteArrayLiteral("\n");
}

namespace {

// Where the first byte at or after at is that is a backslash or not ASCII, or size: eight
// at a time, since most of what a device sends is plain text.
int skip_plain_ascii(const char *data, int at, int size)
{
    constexpr std::uint64_t ONES = 0x0101010101010101ULL;
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
    while (at + 8 <= size) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + at, sizeof word);
        const std::uint64_t backslashes = word ^ (ONES * '\\'); // a backslash becomes 0
        // Subtracting 1 from each byte sets the high bit of a zero byte, and ~backslashes drops
        // bytes that had it already. A borrow can mark a wrong byte only above a real zero, so the
        // yes or no for the whole word is exact.
        const bool has_backslash = ((backslashes - ONES) & ~backslashes & HIGH_BITS) != 0;
        if ((word & HIGH_BITS) != 0 || has_backslash)
            break;
        at += 8;
    }
    return at;
}

} // namespace

QByteArray readable_bytes(const QByteArray &bytes)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 8);
    const int size = bytes.size();
    int run = 0; // start of the bytes copied as they are
    for (int at = 0; at < size;) {
        at = skip_plain_ascii(bytes.constData(), at, size);
        if (at >= size)
            break;
        const auto byte = static_cast<unsigned char>(bytes[at]);
        // The skip stops at the start of a block of eight, or within the last seven bytes, so
        // plain characters still turn up here and are stepped over singly.
        if (byte < 0x80 && byte != '\\') {
            ++at;
            continue;
        }
        char32_t code = 0;
        const int length = byte == '\\' ? 0 : tessary::utf8_sequence_at(bytes, at, &code);
        if (length > 0) {
            at += length;
            continue;
        }
        out.append(bytes.constData() + run, at - run);
        // Doubling the backslash keeps the output unambiguous: a received backslash cannot be
        // taken for the start of an escape. A byte 0xE9 that is not part of valid UTF-8 becomes
        // \xE9.
        if (byte == '\\') {
            out.append("\\\\", 2);
        } else {
            const char escape[4] = {'\\', 'x', HEX[byte >> 4], HEX[byte & 0xF]};
            out.append(escape, 4);
        }
        // The next run starts after the escaped byte, which must not be copied again.
        run = ++at;
    }
    out.append(bytes.constData() + run, size - run);
    return out;
}

namespace {

QString direction_name(Direction direction)
{
    switch (direction) {
    case Direction::Sent:
        return QStringLiteral("sent");
    case Direction::Note:
        return QStringLiteral("note");
    case Direction::Received:
        break;
    }
    return QStringLiteral("received");
}

} // namespace

QByteArray json_line(const TranscriptEntry &entry, const std::optional<tessary::PeerAddress> &peer)
{
    QJsonObject object;
    object.insert(QStringLiteral("time"), iso_local_time(entry.time_ms));
    object.insert(QStringLiteral("direction"), direction_name(entry.direction));
    if (entry.direction == Direction::Note) {
        // Words of the tool's own, kept apart from the device's text and bytes.
        object.insert(QStringLiteral("note"), entry.text.value_or(QString()));
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    // As the default output writes it: told apart byte for byte (the byte F9 is \xF9, the
    // four characters \xF9 of the device's text are \\xF9); hex is the bytes themselves.
    const QByteArray readable = readable_bytes(entry.bytes);
    object.insert(QStringLiteral("text"), QString::fromUtf8(readable.constData(), readable.size()));
    object.insert(QStringLiteral("hex"), hex_pairs(entry.bytes));
    object.insert(QStringLiteral("bytes"), entry.bytes.size());
    if (peer)
        object.insert(
            QStringLiteral("peer"),
            QStringLiteral("%1:%2").arg(QString::fromStdString(peer->host)).arg(peer->port));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString iso_local_time(qint64 time_ms)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(time_ms, Qt::LocalTime);
    const int offset_minutes = local.offsetFromUtc() / 60;
    // The sign is written separately, so both parts must be positive: -210 minutes gives -03:30.
    const int magnitude = std::abs(offset_minutes);
    return local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"))
        + (offset_minutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1:%2")
              .arg(magnitude / 60, 2, 10, QLatin1Char('0'))
              .arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

QString hex_pairs(const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex(' ')); }

} // namespace tandrel::cli
