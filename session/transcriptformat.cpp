#include "session/transcriptformat.h"

#include "session/escapes.h"
#include "session/hexdump.h"

#include <QDateTime>

#include <algorithm>
#include <limits>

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

namespace {

// Three digits, with leading zeros.
void append_milliseconds(QString &text, int ms)
{
    text += QLatin1Char(char('0' + ms / 100));
    text += QLatin1Char(char('0' + ms / 10 % 10));
    text += QLatin1Char(char('0' + ms % 10));
}

} // namespace

QString TranscriptFormatter::time_text(qint64 time_ms)
{
    // Lines of a flood share their second, whose local time is the costly part: it is worked
    // out once a second, on each thread.
    thread_local qint64 cached_second = std::numeric_limits<qint64>::min();
    thread_local QString cached_text;
    const qint64 second = time_ms >= 0 ? time_ms / 1000 : (time_ms - 999) / 1000;
    if (second != cached_second) {
        cached_text =
            QDateTime::fromMSecsSinceEpoch(second * 1000).toString(QStringLiteral("HH:mm:ss."));
        cached_second = second;
    }
    QString text = cached_text;
    append_milliseconds(text, int(time_ms - second * 1000));
    return text;
}

QString TranscriptFormatter::delta_text(qint64 ms)
{
    const quint64 magnitude = ms < 0 ? 0 - quint64(ms) : quint64(ms);
    QString text(ms < 0 ? QLatin1Char('-') : QLatin1Char('+'));
    text += QString::number(magnitude / 1000);
    text += QLatin1Char('.');
    append_milliseconds(text, int(magnitude % 1000));
    return text;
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

int TranscriptFormatter::lines_of(const TranscriptEntry &entry) const
{
    if (entry.direction == Direction::Note)
        return annotated() ? 1 : 0;
    if (entry.direction == Direction::Sent && !view_.show_sent)
        return 0;
    if (view_.hex)
        return int((entry.bytes.size() + HexDumpFormatter::BYTES_PER_LINE - 1)
                   / HexDumpFormatter::BYTES_PER_LINE);
    if (!view_.control_characters && !entry.text)
        return 0;
    const int ends = int(std::count(entry.bytes.cbegin(), entry.bytes.cend(), '\n'));
    return entry.bytes.endsWith('\n') ? ends : ends + 1;
}

void TranscriptFormatter::pass_over(const TranscriptEntry &entry)
{
    if (entry.direction == Direction::Note) {
        if (!annotated())
            return;
        previous_time_ = entry.time_ms;
        line_ = Line::Start;
        last_direction_ = Direction::Note;
        return;
    }
    pass_over_start(entry, int(entry.bytes.size()));
}

// As format() would leave things, read off the bytes: an LF or a CR ends text just as it ends
// the bytes (visible control characters show a CR as an escape, and break after an LF).
void TranscriptFormatter::pass_over_start(const TranscriptEntry &entry, int end)
{
    if (entry.direction == Direction::Sent && !view_.show_sent)
        return;
    if (!view_.hex && !view_.control_characters && !entry.text)
        return;
    if (!annotated() && !view_.hex) {
        // The plain view costs little: as it is.
        format(entry.bytes.size() == end ? entry : start_of(entry, end));
        return;
    }
    Stream &own = stream(entry.direction);
    const bool resumes = entry.continues && own.open;
    if (resumes && end == 0)
        return;
    if (!resumes || entry.direction != last_direction_)
        line_ = Line::Start;
    if (!resumes) {
        start_entry(entry);
        line_ = Line::Inside;
    }
    last_direction_ = entry.direction;
    if (view_.hex) {
        own.hex_offset += end;
        line_ = Line::Start;
        return;
    }
    // The time of the last line begun in what is passed over, when it has one of its own.
    if (view_.timestamps) {
        const auto past = std::lower_bound(
            entry.line_starts.cbegin(), entry.line_starts.cend(), end,
            [](const tessary::LineStart &start, int at) { return start.offset < at; });
        // A resumed entry's first line has the entry's time, unless it goes on with a line
        // (or is the LF of a CR LF) begun before.
        const bool first_line_timed = resumes && line_ != Line::Inside && !own.mid_line
            && !(line_ == Line::AfterCr && end > 0 && entry.bytes.at(0) == '\n');
        if (past != entry.line_starts.cbegin())
            previous_time_ = std::prev(past)->time_ms;
        else if (first_line_timed)
            previous_time_ = entry.time_ms;
    }
    if (end == 0)
        return;
    const char last = entry.bytes.at(end - 1);
    const bool cr_ends = last == '\r' && !view_.control_characters;
    line_ = last == '\n' ? Line::Start : cr_ends ? Line::AfterCr : Line::Inside;
    own.mid_line = line_ == Line::Inside;
}

std::optional<int> TranscriptFormatter::tail_start(const TranscriptEntry &entry, int lines) const
{
    if (lines <= 0 || lines_of(entry) <= lines)
        return std::nullopt;
    if (view_.hex)
        return int(lines_of(entry) - lines) * HexDumpFormatter::BYTES_PER_LINE;
    const QByteArray &bytes = entry.bytes;
    int kept = 0;
    for (int at = int(bytes.size()) - 2; at >= 0; --at) {
        if (bytes.at(at) == '\n' && ++kept == lines)
            return at + 1;
    }
    return std::nullopt;
}

QVector<FormattedText> TranscriptFormatter::format_tail(const TranscriptEntry &entry, int lines,
                                                        int *left_out)
{
    const std::optional<int> cut = tail_start(entry, lines);
    if (!cut) {
        *left_out = 0;
        return format(entry);
    }
    *left_out = lines_of(entry) - lines;
    pass_over_start(entry, *cut);
    // A line that shares the time of the lines before it (a send's, a datagram's) shows none
    // of its own at the tail's start either.
    untimed_first_line_ =
        std::none_of(entry.line_starts.cbegin(), entry.line_starts.cend(),
                     [&cut](const tessary::LineStart &start) { return start.offset == *cut; });
    QVector<FormattedText> tail = format(rest_of(entry, *cut));
    untimed_first_line_ = false;
    return tail;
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
            result += line == 0 && (goes_on_with_a_line || untimed_first_line_)
                ? own.continuation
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
