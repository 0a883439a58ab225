/*
 * Gives each line of an entry its time and cuts entries in two. A cut pairs rest_of with start_of
 * at one offset, dividing the bytes and line_starts between them; split_at_time picks that offset
 * by time. The searches and the forward walk rely on line_starts ascending by offset.
 */
#include "session/transcript.h"

#include "tessary/utf8.h"

#include <algorithm>

namespace tandrel {

std::optional<QString> utf8_text(const QByteArray &bytes) { return tessary::decode_utf8(bytes); }

TranscriptEntry note_entry(qint64 time_ms, const QString &text)
{
    TranscriptEntry note;
    note.time_ms = time_ms;
    note.direction = Direction::Note;
    note.bytes = text.toUtf8();
    note.text = text;
    return note;
}

namespace {

// Where the line that ends at or after from ends (its last byte), or -1.
int line_end(const QByteArray &bytes, int from, LineBreaks breaks)
{
    for (int at = from; at < bytes.size(); ++at) {
        const char c = bytes.at(at);
        if (c == '\n')
            return at;
        // A CR LF is one line end, at its LF; a CR as the last byte ends at itself.
        if (c == '\r' && breaks == LineBreaks::AtLineEnds)
            return at + 1 < bytes.size() && bytes.at(at + 1) == '\n' ? at + 1 : at;
    }
    return -1;
}

} // namespace

QVector<std::optional<qint64>> line_times(const TranscriptEntry &entry, LineBreaks breaks)
{
    QVector<std::optional<qint64>> times{entry.time_ms};
    const QByteArray &bytes = entry.bytes;
    auto start = entry.line_starts.cbegin();
    // A line end on the last byte starts no further line: "a\nb\n" gives two times, not three.
    for (int end = line_end(bytes, 0, breaks); end >= 0 && end + 1 < bytes.size();
         end = line_end(bytes, end + 1, breaks)) {
        const int line = end + 1;
        // Both sequences ascend, so start never moves back; starts that are no line under these
        // breaks are skipped.
        while (start != entry.line_starts.cend() && start->offset < line)
            ++start;
        const bool own = start != entry.line_starts.cend() && start->offset == line;
        times.append(own ? std::optional<qint64>(start->time_ms) : std::nullopt);
    }
    return times;
}

qint64 last_line_time(const TranscriptEntry &entry)
{
    return entry.line_starts.isEmpty() ? entry.time_ms : entry.line_starts.last().time_ms;
}

std::optional<TranscriptEntry> split_at_time(TranscriptEntry &entry, qint64 time_ms)
{
    const auto late = std::find_if(
        entry.line_starts.cbegin(), entry.line_starts.cend(),
        [time_ms](const tessary::LineStart &start) { return start.time_ms >= time_ms; });
    if (late == entry.line_starts.cend())
        return std::nullopt;
    // The rest is taken first, because the next assignment to entry drops the bytes it needs.
    TranscriptEntry rest = rest_of(entry, late->offset);
    rest.continues = false;
    entry = start_of(entry, late->offset);
    return rest;
}

namespace {

// The first of entry's further lines that starts at `at` or after it.
QVector<tessary::LineStart>::const_iterator first_start_from(const TranscriptEntry &entry, int at)
{
    return std::lower_bound(
        entry.line_starts.cbegin(), entry.line_starts.cend(), at,
        [](const tessary::LineStart &start, int offset) { return start.offset < offset; });
}

} // namespace

TranscriptEntry rest_of(const TranscriptEntry &entry, int at)
{
    TranscriptEntry rest;
    rest.direction = entry.direction;
    rest.bytes = entry.bytes.mid(at);
    // Decoded afresh, so a cut inside a multi-byte character would leave the piece without text.
    rest.text = utf8_text(rest.bytes);
    rest.peer = entry.peer;
    rest.client = entry.client;
    rest.origin = entry.origin;
    rest.continues = true;
    // With time 100 and starts {4, 150} and {9, 200}, a cut at 6 gives time 150 and one start {3,
    // 200}; a cut at 2 gives time 100.
    auto start = first_start_from(entry, at);
    if (start != entry.line_starts.cend() && start->offset == at) {
        rest.time_ms = start->time_ms;
        ++start;
    } else {
        rest.time_ms =
            start == entry.line_starts.cbegin() ? entry.time_ms : std::prev(start)->time_ms;
    }
    for (; start != entry.line_starts.cend(); ++start)
        rest.line_starts.append({start->offset - at, start->time_ms});
    return rest;
}

TranscriptEntry start_of(const TranscriptEntry &entry, int at)
{
    // The copy keeps dropped_before, which rest_of leaves at 0, so a loss is counted once.
    TranscriptEntry head = entry;
    head.bytes.truncate(at);
    head.text = utf8_text(head.bytes);
    // A line starting exactly at the cut goes to the rest. The position is passed as an index
    // because entry's iterators are not valid in head's own vector.
    head.line_starts.erase(head.line_starts.begin()
                               + (first_start_from(entry, at) - entry.line_starts.cbegin()),
                           head.line_starts.end());
    return head;
}

} // namespace tandrel
