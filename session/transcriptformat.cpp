#include "session/transcriptformat.h"

#include "session/escapes.h"
#include "session/hexdump.h"

#include <QDateTime>

namespace tandrel {

TranscriptFormatter::TranscriptFormatter(TranscriptView view) : view_(view) { }

void TranscriptFormatter::set_view(TranscriptView view)
{
    const bool same_layout = view.timestamps == view_.timestamps
        && view.show_sent == view_.show_sent && view.hex == view_.hex
        && view.control_characters == view_.control_characters;
    view_ = view;
    if (!same_layout) {
        // A continuation laid out for the old view would leave the next lines without their
        // time's room or their mark.
        for (Stream &stream : streams_)
            stream = Stream();
    }
}

void TranscriptFormatter::reset()
{
    previous_time_.reset();
    line_ = Line::Start;
    last_direction_ = Direction::Received;
    for (Stream &stream : streams_)
        stream = Stream();
}

void TranscriptFormatter::continue_after(QStringView text)
{
    if (text.isEmpty())
        return;
    if (text.endsWith(QLatin1Char('\n')))
        line_ = Line::Start;
    else if (text.endsWith(QLatin1Char('\r')))
        line_ = Line::AfterCr;
    else
        line_ = Line::Inside;
    // Whatever was under way was interrupted by that text.
    for (Stream &stream : streams_)
        stream = Stream();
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

std::optional<QString> TranscriptFormatter::shown_text(const TranscriptEntry &entry) const
{
    if (view_.control_characters)
        return visible_text(entry.bytes);
    return entry.text;
}

QVector<FormattedText> TranscriptFormatter::format(const TranscriptEntry &entry)
{
    if (entry.direction == Direction::Note)
        return format_note(entry);
    if (entry.direction == Direction::Sent && !view_.show_sent)
        return {};
    std::optional<QString> text;
    if (!view_.hex) {
        text = shown_text(entry);
        if (!text)
            return {};
    }
    if (!annotated() && !view_.hex) {
        // The plain view: the device's text as it came.
        previous_time_ = last_line_time(entry);
        last_direction_ = entry.direction;
        stream(entry.direction).open = true;
        const QString &plain = *text;
        if (!plain.isEmpty())
            line_ = plain.endsWith(QLatin1Char('\n')) ? Line::Start
                : plain.endsWith(QLatin1Char('\r'))   ? Line::AfterCr
                                                      : Line::Inside;
        return {{plain, entry.direction}};
    }
    QVector<FormattedText> out;
    Stream &own = stream(entry.direction);
    const bool resumes = entry.continues && own.open;
    if (resumes && (view_.hex ? entry.bytes.isEmpty() : text->isEmpty()))
        return out;
    if (!resumes || entry.direction != last_direction_) {
        // A line of its own: the other direction's, or the entry before, has the line so far.
        if (line_ != Line::Start)
            out.append({QStringLiteral("\n"), last_direction_});
        line_ = Line::Start;
    }
    const QString prefix = resumes ? QString() : start_entry(entry);
    last_direction_ = entry.direction;
    QString shown;
    if (view_.hex) {
        shown = hex_of(entry, !resumes, prefix);
    } else {
        shown = prefix;
        if (!resumes)
            line_ = Line::Inside;
        // Each line's own time, where the device's bytes give one; visible control characters
        // break lines after LF only.
        const QVector<std::optional<qint64>> times = view_.timestamps
            ? line_times(entry,
                         view_.control_characters ? LineBreaks::AtLf : LineBreaks::AtLineEnds)
            : QVector<std::optional<qint64>>();
        append_lines(shown, *text, own, times);
    }
    if (!shown.isEmpty())
        out.append({shown, entry.direction});
    return out;
}

QVector<FormattedText> TranscriptFormatter::format_note(const TranscriptEntry &note)
{
    if (!annotated())
        return {};
    QVector<FormattedText> out;
    if (line_ != Line::Start)
        out.append({QStringLiteral("\n"), last_direction_});
    QString line;
    if (view_.timestamps) {
        const qint64 since = previous_time_ ? note.time_ms - *previous_time_ : 0;
        line = time_text(note.time_ms) + QLatin1Char(' ') + delta_text(since) + QLatin1Char(' ');
    }
    previous_time_ = note.time_ms;
    // Words of one line: whatever line breaks they were given are shown, not followed.
    QString words = note.text.value_or(QString());
    words.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    words.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    out.append({line + QLatin1String(NOTE_MARK) + words + QLatin1Char('\n'), Direction::Note});
    line_ = Line::Start;
    last_direction_ = Direction::Note;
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
    QString mark;
    if (view_.show_sent)
        mark = QString::fromLatin1(entry.direction == Direction::Sent ? SENT_MARK : RECEIVED_MARK);
    Stream &own = stream(entry.direction);
    own.open = true;
    own.hex_offset = 0;
    own.mark = mark;
    own.continuation = QString(time.size(), QLatin1Char(' ')) + mark;
    QString prefix = time + mark;
    if (entry.peer && annotated())
        prefix += QStringLiteral("%1:%2 ")
                      .arg(QString::fromStdString(entry.peer->host))
                      .arg(entry.peer->port);
    return prefix;
}

// Before a line that the entry starts: its own time and the time since the line before, when it
// has one and times are shown; else the continuation.
QString TranscriptFormatter::line_prefix(std::optional<qint64> time, const Stream &own)
{
    if (!view_.timestamps || !time)
        return own.continuation;
    const qint64 since = previous_time_ ? *time - *previous_time_ : 0;
    previous_time_ = time;
    return time_text(*time) + QLatin1Char(' ') + delta_text(since) + QLatin1Char(' ') + own.mark;
}

void TranscriptFormatter::append_lines(QString &result, QStringView text, Stream &own,
                                       const QVector<std::optional<qint64>> &times)
{
    int line = 0; // of the entry: the one that text's next characters belong to
    // A piece that goes on with a line the entry before began shows no time of its own there.
    const bool goes_on_with_a_line = own.mid_line;
    own.mid_line = false;
    for (int from = 0; from < text.size();) {
        if (line_ == Line::AfterCr && text.at(from) == QLatin1Char('\n')) {
            // The LF of a CR LF that a piece boundary split.
            result += QLatin1Char('\n');
            line_ = Line::Start;
            ++line;
            ++from;
            continue;
        }
        if (line_ != Line::Inside)
            result += line == 0 && goes_on_with_a_line ? own.continuation
                                                       : line_prefix(times.value(line), own);
        line_ = Line::Inside;
        int end = from;
        while (end < text.size() && text.at(end) != QLatin1Char('\n')
               && text.at(end) != QLatin1Char('\r'))
            ++end;
        if (end == text.size()) {
            result += text.mid(from);
            own.mid_line = true;
            return;
        }
        int next = end + 1;
        if (text.at(end) == QLatin1Char('\r') && next < text.size()
            && text.at(next) == QLatin1Char('\n'))
            ++next;
        result += text.mid(from, next - from);
        line_ = text.at(next - 1) == QLatin1Char('\n') ? Line::Start : Line::AfterCr;
        if (line_ == Line::Start || next < text.size())
            ++line; // a CR at the end may yet be completed by the next piece's LF
        from = next;
    }
}

// Whole dump lines, the first of a new entry after the prefix, every other one after the
// continuation.
QString TranscriptFormatter::hex_of(const TranscriptEntry &entry, bool starts,
                                    const QString &prefix)
{
    const QByteArray &bytes = entry.bytes;
    Stream &own = stream(entry.direction);
    QString result;
    if (bytes.isEmpty() && starts && !prefix.isEmpty())
        result = prefix.trimmed() + QLatin1Char('\n');
    for (int at = 0; at < bytes.size(); at += HexDumpFormatter::BYTES_PER_LINE) {
        result += at == 0 && starts ? prefix : own.continuation;
        result += HexDumpFormatter::format_line(own.hex_offset,
                                                bytes.mid(at, HexDumpFormatter::BYTES_PER_LINE));
        result += QLatin1Char('\n');
        own.hex_offset += qMin(HexDumpFormatter::BYTES_PER_LINE, int(bytes.size()) - at);
    }
    line_ = Line::Start;
    return result;
}

} // namespace tandrel
