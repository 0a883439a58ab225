#include "tandrel/receivedpane.h"

#include "session/messages.h"
#include "tandrel/panewriter.h"
#include "tandrel/readablecolour.h"
#include "tandrel/widgets.h"

#include "tessary/error.h"

#include <QEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>

#include <utility>

namespace tandrel {

namespace {

// data with a line feed inserted wherever a line would grow past max_length characters,
// counting from a last line already current_length long. Line ends in data reset the count;
// a character outside the BMP is never split.
QString break_long_lines(QStringView data, int current_length, int max_length)
{
    QString out;
    out.reserve(data.size() + data.size() / max_length + 1);
    for (const QChar c : data) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            current_length = 0;
        } else if (current_length >= max_length && !c.isLowSurrogate()) {
            out += QLatin1Char('\n');
            current_length = 1;
        } else {
            ++current_length;
        }
        out += c;
    }
    return out;
}

// The pane's document breaks a line at each CR LF, lone CR and LF it is given, one insertion
// at a time: a CR that ends one insertion and an LF that starts the next would be two line
// ends. That LF is left out; after_cr tells whether the pane ends in such a CR.
QStringView without_split_line_end(QStringView text, bool &after_cr)
{
    if (text.isEmpty())
        return text;
    if (after_cr && text.front() == QLatin1Char('\n'))
        text = text.mid(1);
    after_cr = text.isEmpty() ? false : text.back() == QLatin1Char('\r');
    return text;
}

} // namespace

ReceivedPane::ReceivedPane(ShowTextWindow &panel, QObject *parent)
    : QObject(parent),
      pane_(*panel.text_window),
      text_font_(panel.text_window->font()),
      text_wrap_(panel.text_window->lineWrapMode())
{
    pane_.installEventFilter(this);
    pane_.viewport()->installEventFilter(this);
    viewport_ = pane_.viewport();
    pick_sent_colour();
    hex_gather_.setSingleShot(true);
    hex_gather_.setInterval(HEX_GATHER_MS);
    connect(&hex_gather_, &QTimer::timeout, this, [this] { flush_hex(); });
    write_timer_.setSingleShot(true);
    connect(&write_timer_, &QTimer::timeout, this, [this] { write_pending(); });

    // Outside the panel grid: a child of the pane over its lower edge, not of the viewport,
    // which would scroll it with the text.
    newer_notice_ = new QToolButton(&pane_);
    newer_notice_->setObjectName(QStringLiteral("newer_lines_notice"));
    newer_notice_->setCursor(Qt::PointingHandCursor);
    newer_notice_->setFocusPolicy(Qt::NoFocus);
    newer_notice_->hide();
    connect(newer_notice_, &QToolButton::clicked, this, [this] { follow(); });
    QScrollBar *bar = pane_.verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this](int value) {
        if (!moving_view_)
            scrolled(value);
    });
    // The layout settles after an insertion (wrapped lines are counted once laid out): the
    // end moves, and a following pane goes with it.
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (follow_ && !moving_view_)
            scroll_to_end();
    });
}

int ReceivedPane::last_line_length() const { return pane_.document()->lastBlock().length() - 1; }

void ReceivedPane::append_text(const QString &text)
{
    write_pending();
    flush_hex();
    close_hex_section();
    queue({text, Direction::Received});
    write_pending(Budget::PaneOnly);
    formatter_.continue_after(text);
}

void ReceivedPane::show_entries(const TranscriptEntries &entries)
{
    if (view_.hex && !annotated()) {
        for (const TranscriptEntry &entry : entries)
            if (entry.direction == Direction::Received)
                show_raw(entry.bytes);
        return;
    }
    // Text that follows a hex dump starts below it, after the bytes gathered for it.
    flush_hex();
    close_hex_section();
    if (annotated()) {
        for (const TranscriptEntry &entry : entries)
            pending_entry_lines_ += formatter_.lines_of(entry);
        pending_entries_ += entries;
        if (!pending_entries_.isEmpty())
            schedule_write();
        return;
    }
    for (const TranscriptEntry &entry : entries)
        for (FormattedText &piece : formatter_.format(entry))
            queue(std::move(piece));
    if (!pending_.isEmpty())
        schedule_write();
}

void ReceivedPane::lay_out_entries(int most)
{
    if (pending_entries_.isEmpty())
        return;
    const TranscriptEntries entries = std::exchange(pending_entries_, {});
    const int lines = std::exchange(pending_entry_lines_, 0);
    // From the newest back: the entries that hold the last `most` lines; of the earliest of
    // them only what is needed.
    int first = 0;
    int tail_lines = -1;
    if (lines > most) {
        int newest_lines = 0;
        first = int(entries.size());
        while (first > 0 && newest_lines < most)
            newest_lines += formatter_.lines_of(entries[--first]);
        tail_lines = most - (newest_lines - formatter_.lines_of(entries[first]));
    }
    for (int i = 0; i < first; ++i) {
        pending_passed_ += formatter_.lines_of(entries[i]);
        formatter_.pass_over(entries[i]);
    }
    for (int i = first; i < entries.size(); ++i) {
        int left_out = 0;
        const QVector<FormattedText> pieces = i == first && tail_lines >= 0
            ? formatter_.format_tail(entries[i], tail_lines, &left_out)
            : formatter_.format(entries[i]);
        pending_passed_ += left_out;
        for (const FormattedText &piece : pieces)
            queue(piece);
    }
}

void ReceivedPane::queue(FormattedText piece)
{
    const QStringView text = without_split_line_end(piece.text, ends_in_cr_);
    if (text.isEmpty())
        return;
    if (text.size() != piece.text.size())
        piece.text = text.toString();
    pending_lines_ += int(piece.text.count(QLatin1Char('\n')));
    pending_.append(std::move(piece));
}

// At once, unless the last write took long: then what comes is gathered first (see
// BUSY_WRITE_MS).
void ReceivedPane::schedule_write()
{
    if (write_timer_.isActive())
        return;
    const qint64 since = last_write_.isValid() ? last_write_.elapsed() : gather_ms_;
    if (since >= gather_ms_)
        write_pending();
    else
        write_timer_.start(int(gather_ms_ - since));
}

void ReceivedPane::timed_write(bool left_out, const std::function<void()> &insert)
{
    QElapsedTimer took;
    took.start();
    write(insert);
    const qint64 ms = took.elapsed();
    gather_ms_ = ms >= BUSY_WRITE_MS || left_out ? qMax<qint64>(WRITE_EVERY_MS, 2 * ms) : 0;
    last_write_.restart();
}

QString ReceivedPane::skipped_note(int lines) const
{
    const bool mid_line = last_line_length() > 0;
    return (mid_line ? QStringLiteral("\n") : QString())
        + messages::text(messages::PANE_LINES_SKIPPED).arg(lines) + QLatin1Char('\n');
}

namespace {

// Leaves in pieces the text after their last `lines` line breaks.
void keep_last_lines(QVector<FormattedText> &pieces, int lines)
{
    int breaks = 0;
    for (int i = pieces.size() - 1; i >= 0; --i) {
        const QString &text = pieces[i].text;
        for (int at = text.size() - 1; at >= 0; --at) {
            if (text.at(at) == QLatin1Char('\n') && ++breaks > lines) {
                pieces[i].text = text.mid(at + 1);
                pieces.remove(0, i);
                return;
            }
        }
    }
}

} // namespace

int ReceivedPane::most_lines(Budget budget, int lines) const
{
    const int cap = pane_.maximumBlockCount();
    // A pane without a cap (only a test makes one) shows everything.
    const int pane_lines = cap > 0 ? cap : lines;
    return budget == Budget::PaneOnly || cap == 0 ? pane_lines
                                                  : qMin(pane_lines, MAX_LINES_PER_WRITE);
}

// What is gathered goes into the pane, as one insertion. Of more lines than the pane keeps
// only those it will show are laid out; of more than MAX_LINES_PER_WRITE, unless only the
// pane's cap is to count, only that many (the newest), after a line that says how many were
// not shown.
void ReceivedPane::write_pending(Budget budget)
{
    write_timer_.stop();
    lay_out_entries(most_lines(budget, pending_lines_ + pending_entry_lines_));
    const int passed = std::exchange(pending_passed_, 0);
    if (pending_.isEmpty() && passed == 0)
        return;
    QVector<FormattedText> pieces = std::exchange(pending_, {});
    const int lines = std::exchange(pending_lines_, 0);
    const int cap = pane_.maximumBlockCount();
    const int pane_lines = cap > 0 ? cap : lines + passed;
    const int most = most_lines(budget, lines + passed);
    int line_length = last_line_length();
    int left_out = passed;
    if (lines > most) {
        keep_last_lines(pieces, most);
        left_out += lines - most;
    }
    QString skipped;
    if (left_out > 0) {
        // What is kept starts a line; a note says how many lines came before it, unless they
        // would have fallen off the pane's top anyway.
        if (most < pane_lines)
            skipped = skipped_note(left_out);
        else if (line_length > 0)
            skipped = QStringLiteral("\n");
        line_length = 0;
    }
    for (FormattedText &piece : pieces) {
        piece.text = break_long_lines(piece.text, line_length, MAX_LINE_LENGTH);
        const int line_end = piece.text.lastIndexOf(QLatin1Char('\n'));
        line_length = line_end < 0 ? line_length + int(piece.text.size())
                                   : int(piece.text.size()) - line_end - 1;
    }
    timed_write(left_out > 0 && most < pane_lines, [&] {
        if (!skipped.isEmpty())
            append_to_pane(pane_, skipped);
        append_to_pane(pane_, pieces, sent_format_);
    });
}

void ReceivedPane::write(const std::function<void()> &insert)
{
    QScrollBar &bar = *pane_.verticalScrollBar();
    const bool was_moving = std::exchange(moving_view_, true);
    if (follow_) {
        insert();
        scroll_to_end();
    } else {
        // The line at the top of the view, found again after the insertion: a cursor at its
        // start moves with the text before it, or to the start of what is left when the cap
        // has dropped it.
        const QTextBlock top = pane_.document()->findBlockByLineNumber(bar.value());
        const int line_in_block = bar.value() - top.firstLineNumber();
        const QTextCursor anchor(top);
        const int anchored_at = top.position();
        insert();
        const QTextBlock now = anchor.block();
        const bool same_block = anchor.position() != 0 || anchored_at == 0;
        bar.setValue(now.firstLineNumber()
                     + (same_block ? qBound(0, line_in_block, qMax(0, now.lineCount() - 1)) : 0));
        newer_below_ = true;
    }
    moving_view_ = was_moving;
    show_newer_notice();
}

// Inserting does not scroll: the newest text is brought into view.
void ReceivedPane::scroll_to_end()
{
    const bool was_moving = std::exchange(moving_view_, true);
    pane_.verticalScrollBar()->setValue(pane_.verticalScrollBar()->maximum());
    // A hex dump that is wider than the pane shows its offsets and bytes first.
    if (pane_.lineWrapMode() == QPlainTextEdit::NoWrap)
        pane_.horizontalScrollBar()->setValue(0);
    moving_view_ = was_moving;
}

// The operator (or the pane's layout) moved the view: at the end it follows, elsewhere it
// stays.
void ReceivedPane::scrolled(int value)
{
    // A drag that reaches the end (the pane scrolls with it) keeps holding until it is let go.
    follow_ = !dragging_ && value >= pane_.verticalScrollBar()->maximum();
    if (follow_)
        newer_below_ = false;
    keep_lines_in_view();
    show_newer_notice();
}

void ReceivedPane::follow()
{
    follow_ = true;
    follow_after_selection_ = false;
    newer_below_ = false;
    keep_lines_in_view();
    scroll_to_end();
    show_newer_notice();
}

void ReceivedPane::hold()
{
    follow_ = false;
    keep_lines_in_view();
    show_newer_notice();
}

// Lines the operator reads must not be dropped under the view: while the pane does not follow
// it keeps up to MAX_LINE_CAP lines, and back at the end only its own number again.
void ReceivedPane::keep_lines_in_view()
{
    const int cap = pane_.maximumBlockCount();
    if (!follow_ && held_cap_ == 0 && cap > 0 && cap < MAX_LINE_CAP) {
        held_cap_ = cap;
        pane_.setMaximumBlockCount(MAX_LINE_CAP);
    } else if (follow_ && held_cap_ > 0) {
        const int own = std::exchange(held_cap_, 0);
        write([&] {
            drop_oldest_lines(pane_, pane_.document()->blockCount() - own);
            pane_.setMaximumBlockCount(own);
        });
    }
}

// Lines of text under the view's last line; the empty line after a final line end is none.
int ReceivedPane::lines_below_view() const
{
    const QPoint bottom(0, pane_.viewport()->height() - 1);
    const QTextDocument &document = *pane_.document();
    const int below = document.blockCount() - 1 - pane_.cursorForPosition(bottom).blockNumber();
    return document.lastBlock().length() == 1 ? below - 1 : below;
}

void ReceivedPane::show_newer_notice()
{
    const int below = follow_ || !newer_below_ ? 0 : lines_below_view();
    if (below <= 0) {
        newer_notice_->hide();
        return;
    }
    newer_notice_->setText(below == 1 ? messages::text(messages::PANE_LINE_BELOW)
                                      : messages::text(messages::PANE_LINES_BELOW).arg(below));
    newer_notice_->adjustSize();
    const QRect area = pane_.viewport()->geometry();
    constexpr int GAP = 4;
    newer_notice_->move(area.right() - newer_notice_->width() - GAP,
                        area.bottom() - newer_notice_->height() - GAP);
    newer_notice_->raise();
    newer_notice_->show();
}

void ReceivedPane::set_line_cap(int lines)
{
    write_pending();
    lines = qBound(1, lines, MAX_LINE_CAP);
    if (held_cap_ > 0) {
        held_cap_ = lines; // once the pane follows again
        return;
    }
    write([&] {
        drop_oldest_lines(pane_, pane_.document()->blockCount() - lines);
        pane_.setMaximumBlockCount(lines);
    });
}

void ReceivedPane::set_hex_view(bool on)
{
    TranscriptView view = view_;
    view.hex = on;
    set_view(view);
}

void ReceivedPane::set_view(TranscriptView view)
{
    // What is gathered was laid out in the old view; bytes gathered for hex still belong to
    // the dump under way; a new dump starts at 0.
    write_pending();
    flush_hex();
    formatter_.set_view(view);
    const bool hex_changed = view.hex != view_.hex;
    view_ = view;
    if (view.hex) {
        if (hex_changed)
            close_hex_section();
        fit_hex_font();
        pane_.setLineWrapMode(QPlainTextEdit::NoWrap);
    } else {
        // A hex dump ends at the first text that arrives. Times and marks stand in columns
        // in a fixed-pitch font.
        QFont font = text_font_;
        if (annotated()) {
            font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            font.setPointSizeF(text_font_.pointSizeF());
        }
        pane_.setFont(font);
        pane_.setLineWrapMode(text_wrap_);
    }
    if (follow_)
        scroll_to_end();
}

void ReceivedPane::set_text_points(qreal points)
{
    text_font_.setPointSizeF(points);
    set_view(view_);
}

void ReceivedPane::pick_sent_colour()
{
    const QPalette &palette = pane_.palette();
    sent_format_.setForeground(
        readable_on(palette.color(QPalette::Link), palette.color(QPalette::Base)));
}

void ReceivedPane::drag_selection(bool pressed)
{
    if (pressed == dragging_)
        return;
    dragging_ = pressed;
    if (pressed) {
        if (follow_) {
            follow_after_selection_ = true;
            hold();
        }
    } else if (follow_after_selection_) {
        // Once the pane has taken the release: a click inside a selection lets it go only then.
        QTimer::singleShot(0, this, [this] {
            if (follow_after_selection_ && !dragging_ && !pane_.textCursor().hasSelection())
                follow();
        });
    }
}

void ReceivedPane::start_connection()
{
    // What the last connection left is written out; this one's dump starts at 0.
    write_pending();
    flush_hex();
    close_hex_section();
    formatter_.reset();
    formatter_.continue_after(pane_.document()->lastBlock().text());
    // The new connection's first LF completes no CR of the last one.
    ends_in_cr_ = false;
}

void ReceivedPane::clear()
{
    // What is still gathered was received before the Clear: it goes too.
    write_timer_.stop();
    pending_.clear();
    pending_lines_ = 0;
    pending_entries_.clear();
    pending_entry_lines_ = 0;
    pending_passed_ = 0;
    hex_gather_.stop();
    hex_pending_.clear();
    hex_section_ = false;
    ends_in_cr_ = false;
    hex_dump_.reset();
    formatter_.reset();
    pane_.clear();
    follow();
}

QByteArray ReceivedPane::contents()
{
    write_pending();
    flush_hex();
    return pane_.toPlainText().toUtf8();
}

void ReceivedPane::show_raw(const QByteArray &bytes)
{
    hex_pending_ += bytes;
    if (!hex_gather_.isActive())
        hex_gather_.start();
}

void ReceivedPane::flush_hex()
{
    hex_gather_.stop();
    if (hex_pending_.isEmpty())
        return;
    // Lines beyond what the pane keeps would only be laid out to fall off its top; of more
    // than a write lays out, only the newest.
    constexpr int LINE = HexDumpFormatter::BYTES_PER_LINE;
    const int cap = pane_.maximumBlockCount();
    const int most = qMin(cap, MAX_LINES_PER_WRITE);
    const qint64 first_line = hex_dump_.offset() / LINE;
    const HexDumpOutput output =
        cap > 0 ? hex_dump_.append_tail(hex_pending_, most + 1) : hex_dump_.append(hex_pending_);
    hex_pending_.clear();
    const qint64 lines = (hex_dump_.offset() + LINE - 1) / LINE - first_line;
    const int shown = int(output.text.count(QLatin1Char('\n')))
        + (output.text.isEmpty() || output.text.endsWith(QLatin1Char('\n')) ? 0 : 1);
    const bool skips = most < cap && lines > shown;
    write([&] {
        if (!hex_section_) {
            // A dump starts on a line of its own, at offset 0 (output's offsets say so).
            if (!pane_.document()->lastBlock().text().isEmpty())
                append_to_pane(pane_, QStringLiteral("\n"));
            hex_section_ = true;
        }
        if (skips)
            append_to_pane(pane_, skipped_note(int(lines - shown)));
        write_hex_dump(pane_, output);
    });
    ends_in_cr_ = false;
}

void ReceivedPane::close_hex_section()
{
    if (!hex_section_)
        return;
    hex_section_ = false;
    hex_dump_.reset();
    if (!pane_.document()->lastBlock().text().isEmpty())
        write([this] { append_to_pane(pane_, QStringLiteral("\n")); });
    formatter_.continue_after(QStringLiteral("\n"));
}

// A fixed-pitch font no larger than the text's in which a whole dump line fits the pane's
// width, room for a vertical scroll bar kept (so that its coming and going changes nothing),
// down to a smallest readable size; below that the pane scrolls sideways.
void ReceivedPane::fit_hex_font()
{
    constexpr qreal SMALLEST = 6.0;
    const qreal width = pane_.contentsRect().width() - pane_.verticalScrollBar()->sizeHint().width()
        - 2 * pane_.document()->documentMargin() - pane_.cursorWidth();
    const QString line =
        HexDumpFormatter::format_line(0, QByteArray(HexDumpFormatter::BYTES_PER_LINE, 'A'));
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    qreal size = text_font_.pointSizeF();
    for (; size > SMALLEST; size -= 0.5) {
        fixed.setPointSizeF(size);
        if (QFontMetricsF(fixed).horizontalAdvance(line) <= width)
            break;
    }
    fixed.setPointSizeF(qMax(size, SMALLEST));
    pane_.setFont(fixed);
}

bool ReceivedPane::eventFilter(QObject *watched, QEvent *event)
{
    // Only pointers are compared here: events also come while the pane is being destroyed.
    if (watched == viewport_ && event->type() == QEvent::Resize)
        tessary::run_guarded([this] { show_newer_notice(); });
    if (watched == viewport_
        && (event->type() == QEvent::MouseButtonPress
            || event->type() == QEvent::MouseButtonRelease)
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        const bool pressed = event->type() == QEvent::MouseButtonPress;
        tessary::run_guarded([this, pressed] { drag_selection(pressed); });
    }
    if (watched != &pane_)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Resize && view_.hex) {
        tessary::run_guarded([this] { fit_hex_font(); });
    } else if (event->type() == QEvent::PaletteChange) {
        tessary::run_guarded([this] { pick_sent_colour(); });
    } else if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (key->key() == Qt::Key_End
            && (modifiers == Qt::NoModifier || modifiers == Qt::ControlModifier)) {
            tessary::run_guarded([this] { follow(); });
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tandrel
