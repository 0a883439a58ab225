#pragma once

#include "session/transcript.h"

#include <QString>
#include <QVector>

#include <optional>

namespace tandrel {

// How a transcript is shown. All off is the plain view: what the device sent, as text.
struct TranscriptView {
    bool timestamps = false; // each entry on a line of its own, after its time and the time
                             // since the entry before it
    bool show_sent = false;  // what was sent too, every line marked with its direction
    bool hex = false;        // the bytes as hex dump lines
};

// A piece of formatted text and whose it is, for a face that colours the two directions.
struct FormattedText {
    QString text;
    Direction direction = Direction::Received;
};

// Turns transcript entries into the text a face shows, one entry after the other, in a
// TranscriptView: the one definition of that layout, for the window's pane, its saved files
// and the command line's output. For example, with timestamps and sent data shown:
//
//   12:03:04.567 +0.000 > PING 42
//   12:03:04.720 +0.153 < PONG 42
//                       < OK
//
// A received line that began in the device's bytes as a line of its own (a stream's) has its
// own time and delta too, whichever entry it is in:
//
//   12:03:05.000 +0.280 < T=21.5
//   12:03:05.100 +0.100 < T=21.6
//
// In the plain view the text of what was received is given as it came, so that several
// entries continue one line as the device sent them. In hex each entry is a dump of its own,
// its offsets from 0 (a piece that continues an entry continues its offsets).
class TranscriptFormatter {
public:
    static constexpr const char *SENT_MARK = "> ";
    static constexpr const char *RECEIVED_MARK = "< ";

    explicit TranscriptFormatter(TranscriptView view = {});

    // Takes effect from the next entry.
    void set_view(TranscriptView view);
    const TranscriptView &view() const { return view_; }

    // What entry adds to the text formatted so far; nothing when the view leaves it out (a
    // send while sent data is not shown; in text, bytes that are not UTF-8).
    QVector<FormattedText> format(const TranscriptEntry &entry);
    // Starts again: no entry before, at the start of a line.
    void reset();
    // For a face whose text someone else also wrote to: whether it now ends at the start of a
    // line (the next entry starts a line of its own if not).
    void set_at_line_start(bool at_line_start) { at_line_start_ = at_line_start; }

    // "12:03:04.567"
    static QString time_text(qint64 time_ms);
    // "+0.153", the time from one entry to the next.
    static QString delta_text(qint64 ms);

private:
    bool annotated() const { return view_.timestamps || view_.show_sent; }
    // Starts an entry: its first line's prefix, and the one of its further lines.
    QString start_entry(const TranscriptEntry &entry);
    QString text_of(const TranscriptEntry &entry, const QString &prefix);
    QString line_prefix(std::optional<qint64> time);
    QString hex_of(const TranscriptEntry &entry, const QString &prefix);

    TranscriptView view_;
    std::optional<qint64> previous_time_;
    bool at_line_start_ = true;
    Direction last_direction_ = Direction::Received;
    // Put before each further line of the entry under way that has no time of its own: blanks
    // as wide as its time, and its mark.
    QString continuation_;
    QString mark_; // the direction mark of the entry under way, when marks are shown
    // The hex dump offset of the entry under way, which its next pieces continue.
    qint64 hex_offset_ = 0;
};

} // namespace tandrel
