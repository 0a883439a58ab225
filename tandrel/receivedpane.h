#pragma once

#include "session/hexdump.h"
#include "session/transcript.h"
#include "session/transcriptformat.h"

#include <QElapsedTimer>
#include <QFont>
#include <QObject>
#include <QPlainTextEdit>
#include <QTextCharFormat>
#include <QTimer>

#include <functional>

class QToolButton;

namespace tandrel {

class ShowTextWindow;

// What the received-text pane shows, and how: text or a hex dump of what the device sends,
// the oldest lines dropped above the pane's cap, long lines broken so that laying them out
// never freezes the window. It draws into the pane of a ShowTextWindow panel and keeps no data
// of its own beyond what is on screen.
//
// The pane follows the newest line while it is scrolled to its end. Scrolled away (by hand,
// or held by a find), it stays on the lines it shows while data arrives (keeping up to
// MAX_LINE_CAP lines meanwhile, so that its cap drops none under the view), and a notice over
// its lower edge says how many lines wait below; End, Ctrl+End, the notice or scrolling back
// to the end follow the newest again, and the pane keeps its own number of lines again. Received
// text goes at the end whatever the operator has clicked or selected: the pane's own cursor and
// selection are left where they are.
class ReceivedPane final : public QObject {
    Q_OBJECT

public:
    // Longest line the pane shows in one piece; longer received lines continue on the next
    // pane line. Qt lays out a whole line again at every insertion, so one unbroken megabyte
    // would freeze the window for minutes; 80 pieces of this size still hold more than a
    // megabyte.
    static constexpr int MAX_LINE_LENGTH = 16384;
    // Received bytes shown in hex are gathered this long before they go to the pane: writing
    // each piece alone costs nearly as long as the time between two pieces.
    static constexpr int HEX_GATHER_MS = 50;
    // The most lines the pane can be asked to keep (see set_line_cap).
    static constexpr int MAX_LINE_CAP = 100000;
    // Text received is written at once, as one insertion per batch, while writing is quick.
    // After a write that took BUSY_WRITE_MS or more, or left lines out (a pane that keeps many
    // lines, fed faster than it lays them out), what follows is gathered for WRITE_EVERY_MS,
    // or twice as long as that write took, so that writing takes at most a third of the GUI
    // thread and the rest keeps taking what the device sends. Each write lays out at most
    // MAX_LINES_PER_WRITE lines (text or dump), the newest, and says how many it left out (a
    // saved file has them): the pane stays within a fraction of a second of the device, and
    // the window keeps answering, whatever the device sends.
    static constexpr int BUSY_WRITE_MS = 5;
    static constexpr int WRITE_EVERY_MS = 50;
    static constexpr int MAX_LINES_PER_WRITE = 2000;

    explicit ReceivedPane(ShowTextWindow &panel, QObject *parent = nullptr);

    QPlainTextEdit &text_window() const { return pane_; }

    // Appends text at the end of the pane, wherever its cursor is.
    void append_text(const QString &text);
    // Shows what the device sent in the pane's view: as text (a piece that is not UTF-8 is
    // left out unless control characters are shown) or as a hex dump; with times, and with
    // what was sent, when the view says so.
    void show_entries(const TranscriptEntries &entries);

    // From now on entries show in this view.
    void set_view(TranscriptView view);
    const TranscriptView &view() const { return view_; }
    // From now on received bytes show as a hex dump (on) or as text (off).
    void set_hex_view(bool on);
    bool hex_view() const { return view_.hex; }
    // A new connection: its hex dump starts at offset 0.
    void start_connection();
    void clear();
    // The pane's text, as UTF-8, hex bytes still gathered included.
    QByteArray contents();
    // Whether received text or bytes are gathered, not in the pane yet.
    bool gathering() const
    {
        return !pending_.isEmpty() || !pending_entries_.isEmpty() || !hex_pending_.isEmpty();
    }

    // How many lines the pane keeps (1 to MAX_LINE_CAP); fewer drops the oldest at once (or,
    // while the pane does not follow, once it follows again).
    void set_line_cap(int lines);
    int line_cap() const { return held_cap_ > 0 ? held_cap_ : pane_.maximumBlockCount(); }

    // Whether the newest line is kept in view as data arrives.
    bool following() const { return follow_; }
    // Goes to the end and follows the newest line again.
    void follow();
    // Stays on the lines shown now while data arrives (a find has selected a match there).
    void hold();
    // The notice that newer lines wait below: visible while they do.
    QToolButton &newer_notice() const { return *newer_notice_; }

    // The size of the pane's text in points (hex view fits its font within it).
    void set_text_points(qreal points);
    qreal text_points() const { return text_font_.pointSizeF(); }

protected:
    // Fits hex view's font and the notice to the pane when it changes size; End follows; a
    // selection dragged with the mouse holds the view.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool annotated() const { return view_.timestamps || view_.show_sent; }
    void queue(FormattedText piece);
    void schedule_write();
    enum class Budget { PerWrite, PaneOnly };
    // The most lines a write lays out, of lines waiting.
    int most_lines(Budget budget, int lines) const;
    void write_pending(Budget budget = Budget::PerWrite);
    // Lays out the entries waiting, only the newest `most` lines of them; the rest are passed
    // over (pending_passed_).
    void lay_out_entries(int most);
    // Times a write of text, and sets how long to gather after it (and after one that left
    // lines out).
    void timed_write(bool left_out, const std::function<void()> &insert);
    // The line that says how many lines a write left out, on a line of its own.
    QString skipped_note(int lines) const;
    void show_raw(const QByteArray &bytes);
    void flush_hex();
    // Ends the hex dump in the pane, so that text or a new dump starts on a line of its own.
    void close_hex_section();
    void fit_hex_font();
    // Sent text in the palette's link colour, made readable on the pane's background.
    void pick_sent_colour();
    // A selection dragged in a pane that follows would slide away under the pointer as
    // lines arrive: while the button is down the pane holds. It follows again once the button
    // is let go without a selection; a selection made stays in view (as a find's match does)
    // until a click lets it go, End or the notice.
    void drag_selection(bool pressed);
    // Puts text at the end through insert, the view following it or staying where it is.
    void write(const std::function<void()> &insert);
    void scroll_to_end();
    void scrolled(int value);
    void keep_lines_in_view();
    void show_newer_notice();
    int lines_below_view() const;
    int last_line_length() const;

    QPlainTextEdit &pane_;
    const QObject *viewport_ = nullptr;
    TranscriptView view_;
    TranscriptFormatter formatter_;
    QTextCharFormat sent_format_;
    HexDumpFormatter hex_dump_;
    // Text waiting for the next write (pending_lines_ line breaks), the timer that writes it,
    // and how the last write went.
    QVector<FormattedText> pending_;
    int pending_lines_ = 0;
    // In the views with times or marks: entries not laid out yet, and about how many lines
    // they make. They are laid out when written, and only as far as the pane shows them: a
    // flood of short lines would take the GUI thread's whole time to lay out what no one
    // sees. Lines passed over that way, for the note that says how many were not shown.
    TranscriptEntries pending_entries_;
    int pending_entry_lines_ = 0;
    int pending_passed_ = 0;
    QTimer write_timer_;
    QElapsedTimer last_write_;
    // How long what comes after the last write is gathered before it is written.
    qint64 gather_ms_ = 0;
    // Received bytes waiting for the next hex write, and the timer that writes them.
    QByteArray hex_pending_;
    QTimer hex_gather_;
    // True while the pane ends in the hex dump that hex_dump_ continues.
    bool hex_section_ = false;
    // True while the text last put in ended in a CR, whose line break an LF may complete.
    bool ends_in_cr_ = false;
    bool follow_ = true;
    // The pane's own cap while it keeps more for the operator to read, else 0.
    int held_cap_ = 0;
    // Text has arrived since the pane stopped following.
    bool newer_below_ = false;
    // True while the pane itself moves the view (not the operator).
    bool moving_view_ = false;
    // While a selection is dragged; and whether the pane followed before it, so that it
    // follows again once the selection is let go.
    bool dragging_ = false;
    bool follow_after_selection_ = false;
    QToolButton *newer_notice_ = nullptr;
    // The pane's look for text, given back when hex view goes off.
    QFont text_font_;
    QPlainTextEdit::LineWrapMode text_wrap_ = QPlainTextEdit::WidgetWidth;
};

} // namespace tandrel
