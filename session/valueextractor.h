#pragma once

#include "session/transcript.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QVector>

#include <optional>

namespace tandrel {

// A value a line holds: the series it belongs to, its text as the line has it, and the
// number that text reads as.
struct LineValue {
    QString series;
    // As written; null for a group of the pattern that took part in no match.
    QString text;
    // NaN where the text reads as no number (a pattern's group may catch any text); inf for
    // "inf" or a number too large for a double.
    double value = 0;
};

// A received line that held values, with the time its first byte came.
struct ValueLine {
    qint64 time_ms = 0;
    QVector<LineValue> values;
};

using ValueLines = QVector<ValueLine>;

// The numbers in what a device sends, line by line, for a plot and for a table: only what it
// sent (received entries; sent data and the session's own notes are left alone).
//
// By default every number in a line is a value ("T=23.41 H=45.2" gives 23.41 and 45.2), each
// of the series named by the word just before it (T, H: blanks and one "=" or ":" may stand
// between), or else by its place among the line's numbers ("1", "2", ...). A number is
// decimal, with an optional sign, fraction and exponent ("-3", "+5", "0.25", ".5", "1e-3"),
// or one of nan, inf, infinity in any letter case; it does not start inside a word ("T1",
// "v1.2"), but may have a unit right after it ("23.4C", "45%"). With a pattern, each of its
// groups is a value of its first match in the line, named by the group's name or number.
//
// A line ends at LF, CR LF or a lone CR, and at the end of a datagram. What a stream sends
// after its last line end waits for the rest of its line: the next piece that continues the
// burst, or that comes within join_ms, completes it; otherwise it is a line of its own, ended
// where the device paused (the next piece, take_paused, finish).
class ValueExtractor final {
public:
    // The longest a pattern may be; longer is refused.
    static constexpr int MAX_PATTERN_LENGTH = 4096;

    // join_ms: how long after an unfinished line was taken the device's next bytes still
    // continue it. The window's bursts already end only after the device's pause, so 0 serves
    // there; a face that hands bytes on after a shorter pause bridges the rest.
    explicit ValueExtractor(qint64 join_ms = 0);

    // The values of each line become the groups of pattern (empty: every number, as above).
    // False, with the reason in why and the extraction as it was, when the pattern does not
    // compile or has no group.
    bool set_pattern(const QString &pattern, QString *why = nullptr);
    const QString &pattern() const { return pattern_text_; }

    // The lines that these entries complete, in order, with their values; now_ms is when they
    // were taken (wall clock, ms since the epoch). Lines without values are counted only.
    ValueLines take(const TranscriptEntries &entries, qint64 now_ms);
    // The unfinished line, once it has waited wait_ms (and join_ms) since it was taken: the
    // device paused after it. The rest of a burst handed over in parts may follow its start
    // by as much as the reader's hand-over takes, so a face waits longer than that.
    ValueLines take_paused(qint64 now_ms, qint64 wait_ms);
    // The unfinished line as a line of its own: the connection has ended.
    ValueLines finish();

    // Received lines that held no value (or did not match the pattern), since construction.
    qint64 lines_without_values() const { return lines_without_values_; }

    // The values of one line (its bytes, without the line end).
    QVector<LineValue> values_of(const QByteArray &line) const;

private:
    void take_entry(const TranscriptEntry &entry, qint64 now_ms, ValueLines &out);
    void add_line(const QByteArray &line, qint64 time_ms, ValueLines &out);
    void release_held(ValueLines &out);
    QVector<LineValue> numbers_of(const QByteArray &line) const;
    QVector<LineValue> groups_of(const QByteArray &line) const;

    qint64 join_ms_;
    QString pattern_text_;
    std::optional<QRegularExpression> pattern_;
    QStringList group_names_;
    // A stream's line still without its end: its bytes so far, its time, when it was taken.
    QByteArray held_;
    qint64 held_time_ms_ = 0;
    qint64 held_at_ms_ = 0;
    bool holding_ = false;
    qint64 lines_without_values_ = 0;
};

// One row of comma-separated values: each field as it is, or in double quotes (doubled
// inside) where it holds a comma, a quote or a line break; ends with "\n".
QByteArray csv_row(const QStringList &fields);

} // namespace tandrel
