#include "session/transcriptformat.h"

#include "session/hexdump.h"

#include <QDateTime>

namespace tandrel {

TranscriptFormatter::TranscriptFormatter(TranscriptView view) : view_(view) { }

void TranscriptFormatter::set_view(TranscriptView view) { view_ = view; }

void TranscriptFormatter::reset()
{
    previous_time_.reset();
    at_line_start_ = true;
    continuation_.clear();
    hex_offset_ = 0;
}

QString TranscriptFormatter::time_text(qint64 time_ms)
{
    return QDateTime::fromMSecsSinceEpoch(time_ms).toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString TranscriptFormatter::delta_text(qint64 ms)
{
    const QString seconds = QString::number(std::abs(ms) / 1000.0, 'f', 3);
    return (ms < 0 ? QLatin1Char('-') : QLatin1Char('+')) + seconds;
}

QVector<FormattedText> TranscriptFormatter::format(const TranscriptEntry &entry)
{
    if (entry.direction == Direction::Sent && !view_.show_sent)
        return {};
    if (!view_.hex && !entry.text)
        return {};
    QVector<FormattedText> out;
    if (!annotated() && !view_.hex) {
        // The plain view: the device's text as it came.
        if (!entry.text->isEmpty())
            at_line_start_ = entry.text->endsWith(QLatin1Char('\n'));
        previous_time_ = last_line_time(entry);
        out.append({*entry.text, entry.direction});
        return out;
    }
    QString prefix;
    if (!entry.continues) {
        if (!at_line_start_)
            out.append({QStringLiteral("\n"), last_direction_});
        at_line_start_ = true;
        prefix = start_entry(entry);
    }
    last_direction_ = entry.direction;
    out.append({view_.hex ? hex_of(entry, prefix) : text_of(entry, prefix), entry.direction});
    return out;
}

QString TranscriptFormatter::start_entry(const TranscriptEntry &entry)
{
    QString time;
    if (view_.timestamps) {
        const qint64 since = previous_time_ ? entry.time_ms - *previous_time_ : 0;
        time = time_text(entry.time_ms) + QLatin1Char(' ') + delta_text(since) + QLatin1Char(' ');
    }
    previous_time_ = entry.time_ms;
    hex_offset_ = 0;
    mark_.clear();
    if (view_.show_sent)
        mark_ = QString::fromLatin1(entry.direction == Direction::Sent ? SENT_MARK : RECEIVED_MARK);
    continuation_ = QString(time.size(), QLatin1Char(' ')) + mark_;
    QString prefix = time + mark_;
    if (entry.peer && annotated())
        prefix += QStringLiteral("%1:%2 ")
                      .arg(QString::fromStdString(entry.peer->host))
                      .arg(entry.peer->port);
    return prefix;
}

// Before a further line: its own time and the time since the line before, when it has one and
// times are shown; else the continuation.
QString TranscriptFormatter::line_prefix(std::optional<qint64> time)
{
    if (!view_.timestamps || !time)
        return continuation_;
    const qint64 since = previous_time_ ? *time - *previous_time_ : 0;
    previous_time_ = time;
    return time_text(*time) + QLatin1Char(' ') + delta_text(since) + QLatin1Char(' ') + mark_;
}

// The entry's text with the prefix before its first line and a line prefix before each
// further one; a piece that continues an entry goes on where it left off.
QString TranscriptFormatter::text_of(const TranscriptEntry &entry, const QString &prefix)
{
    const QString &text = *entry.text;
    QString result = prefix;
    // Each line's own time, where the device's bytes give one.
    const QVector<std::optional<qint64>> times =
        view_.timestamps ? line_times(entry) : QVector<std::optional<qint64>>();
    int line = 0;
    if (!entry.continues)
        at_line_start_ = false;
    else if (at_line_start_ && !text.isEmpty())
        result += line_prefix(times.value(line));
    for (int from = 0;;) {
        const int line_end = text.indexOf(QLatin1Char('\n'), from);
        if (line_end < 0) {
            result += QStringView(text).mid(from);
            break;
        }
        result += QStringView(text).mid(from, line_end - from + 1);
        from = line_end + 1;
        if (from < text.size())
            result += line_prefix(times.value(++line));
    }
    if (!text.isEmpty())
        at_line_start_ = text.endsWith(QLatin1Char('\n'));
    return result;
}

// Whole dump lines, each after the prefix or the continuation.
QString TranscriptFormatter::hex_of(const TranscriptEntry &entry, const QString &prefix)
{
    const QByteArray &bytes = entry.bytes;
    QString result;
    if (bytes.isEmpty() && !prefix.isEmpty())
        result = prefix.trimmed() + QLatin1Char('\n');
    for (int at = 0; at < bytes.size(); at += HexDumpFormatter::BYTES_PER_LINE) {
        result += at == 0 && !entry.continues ? prefix : continuation_;
        result += HexDumpFormatter::format_line(hex_offset_,
                                                bytes.mid(at, HexDumpFormatter::BYTES_PER_LINE));
        result += QLatin1Char('\n');
        hex_offset_ += qMin(HexDumpFormatter::BYTES_PER_LINE, int(bytes.size()) - at);
    }
    at_line_start_ = true;
    return result;
}

} // namespace tandrel
