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
    // In text: every byte visible (visible_text): control bytes as escapes (\r, \n, \x01),
    // bytes that are not UTF-8 as \xNN in place, where the text view leaves out such a piece.
    bool control_characters = false;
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
// entries continue one line as the device sent them. In the other views each line holds the
// bytes of one direction only and starts with that direction's mark: an LF, a CR LF and a
// lone CR each end a line (a CR at the end of one piece and an LF at the start of the next
// are one line end), an entry of the other direction starts a line of its own (a line break
// is added before it where needed), and a piece that continues an entry after the other
// direction has spoken goes on under its own mark. In hex each entry is a dump of its own,
// its offsets from 0 (a piece that continues an entry continues its offsets).
//
// A note of the session's own is a line of its own, after its time (when times are shown)
// and NOTE_MARK, in every view but the plain one, which shows only the device's text:
//
//   12:03:04.100 +0.000 * connected to 192.168.1.7:5000
//   12:03:09.410 +5.310 * closed by the device
class TranscriptFormatter {
public:
    static constexpr const char *SENT_MARK = "> ";
    static constexpr const char *RECEIVED_MARK = "< ";
    static constexpr const char *NOTE_MARK = "* ";

    explicit TranscriptFormatter(TranscriptView view = {});

    // Takes effect from the next entry; when the layout changes, a piece that continues an
    // entry starts as an entry of its own.
    void set_view(TranscriptView view);
    const TranscriptView &view() const { return view_; }

    // What entry adds to the text formatted so far; nothing when the view leaves it out (a
    // send while sent data is not shown; in text without control characters shown, bytes
    // that are not UTF-8).
    QVector<FormattedText> format(const TranscriptEntry &entry);

    // For a face that shows only the newest lines of a flood (a pane that keeps a few): about
    // how many lines entry adds in this view (LFs, dump lines; a lone CR is not counted).
    int lines_of(const TranscriptEntry &entry) const;
    // Goes on as if entry had been formatted and its text left out, at a small part of the
    // cost: the next entry continues, or starts a line, where it would have. Only the time from
    // which the next line's delta counts may differ by a line (one that ends in a lone CR).
    void pass_over(const TranscriptEntry &entry);
    // What the last `lines` lines of entry add (lines_of counts them), the rest passed over;
    // *left_out: the lines passed over. A text entry is cut after an LF, a dump at one of its
    // lines; its tail goes on under the continuation, with the time of the line it starts
    // with.
    QVector<FormattedText> format_tail(const TranscriptEntry &entry, int lines, int *left_out);

    // Starts again: no entry before, at the start of a line.
    void reset();
    // For a face whose text someone else also wrote to: that text now ends what was formatted
    // so far (the next entry starts a line of its own unless it ends one).
    void continue_after(QStringView text);

    // "12:03:04.567"
    static QString time_text(qint64 time_ms);
    // "+0.153", the time from one entry to the next.
    static QString delta_text(qint64 ms);

private:
    // Where the text formatted so far ends.
    enum class Line {
        Start,   // at the start of a line (or of nothing)
        AfterCr, // after a CR: a line end, unless an LF of the same entry follows
        Inside,  // inside a line
    };
    // An entry under way in one direction, which a later piece may continue.
    struct Stream {
        bool open = false;
        // Put before each further line of the entry: blanks as wide as its time, and its mark.
        QString continuation;
        QString mark; // the direction's mark, when marks are shown
        // Its text so far ends inside a line, which its next piece goes on with.
        bool mid_line = false;
        // The hex dump offset that its next piece continues.
        qint64 hex_offset = 0;
    };

    bool annotated() const { return view_.timestamps || view_.show_sent; }
    QVector<FormattedText> format_note(const TranscriptEntry &note);
    std::optional<QString> shown_text(const TranscriptEntry &entry) const;
    Stream &stream(Direction direction) { return streams_[direction == Direction::Sent]; }
    // Starts an entry: its first line's prefix; sets its stream's continuation.
    QString start_entry(const TranscriptEntry &entry);
    // Appends text, before each line it starts that line's time (times, by the entry's line,
    // where it has one of its own) or the continuation.
    void append_lines(QString &result, QStringView text, Stream &own,
                      const QVector<std::optional<qint64>> &times);
    QString line_prefix(std::optional<qint64> time, const Stream &own);
    QString hex_of(const TranscriptEntry &entry, bool starts, const QString &prefix);
    // pass_over for the first `end` bytes of entry.
    void pass_over_start(const TranscriptEntry &entry, int end);
    // Where the text of entry's last `lines` lines starts (after an LF, or a dump line), or
    // nothing when it has no more lines than that.
    std::optional<int> tail_start(const TranscriptEntry &entry, int lines) const;

    TranscriptView view_;
    std::optional<qint64> previous_time_;
    Line line_ = Line::Start;
    Direction last_direction_ = Direction::Received;
    Stream streams_[2];
    // format_tail: the tail's first line has no time of its own.
    bool untimed_first_line_ = false;
};

} // namespace tandrel
