#include "tandrel/receivedpane.h"

#include "tandrel/panewriter.h"
#include "tandrel/widgets.h"

#include "tessary/error.h"

#include <QEvent>
#include <QFontDatabase>
#include <QScrollBar>
#include <QTextBlock>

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

} // namespace

ReceivedPane::ReceivedPane(ShowTextWindow &panel, QObject *parent)
    : QObject(parent),
      pane_(*panel.text_window),
      text_font_(panel.text_window->font()),
      text_wrap_(panel.text_window->lineWrapMode())
{
    pane_.installEventFilter(this);
    sent_format_.setForeground(pane_.palette().color(QPalette::Link));
    hex_gather_.setSingleShot(true);
    hex_gather_.setInterval(HEX_GATHER_MS);
    connect(&hex_gather_, &QTimer::timeout, this, [this] { flush_hex(); });
}

int ReceivedPane::last_line_length() const { return pane_.document()->lastBlock().length() - 1; }

void ReceivedPane::append_text(const QString &text)
{
    // Text that follows a hex dump starts below it, after the bytes gathered for it.
    flush_hex();
    close_hex_section();
    // Of text with more lines than the pane keeps, only the lines it will show are laid out.
    const int cap = pane_.maximumBlockCount();
    int from = 0;
    if (cap > 0) {
        int line_breaks = 0;
        for (int at = text.size() - 1; at >= 0; --at) {
            if (text.at(at) == QLatin1Char('\n') && ++line_breaks > cap) {
                from = at + 1;
                break;
            }
        }
    }
    const int continued = from == 0 ? last_line_length() : 0;
    append_to_pane(pane_,
                   break_long_lines(QStringView(text).mid(from), continued, MAX_LINE_LENGTH));
    scroll_to_end();
}

void ReceivedPane::show_entries(const TranscriptEntries &entries)
{
    if (annotated()) {
        show_annotated(entries);
        return;
    }
    // One insertion for all of it: the pane lays out what it shows once per batch.
    QString text;
    for (const TranscriptEntry &entry : entries) {
        if (entry.direction != Direction::Received)
            continue;
        if (view_.hex)
            show_raw(entry.bytes);
        else if (entry.text)
            text += *entry.text;
    }
    if (!text.isEmpty())
        append_text(text);
}

// Entries with their times or direction marks, each on a line of its own; what was sent in a
// colour of its own.
void ReceivedPane::show_annotated(const TranscriptEntries &entries)
{
    flush_hex();
    close_hex_section();
    formatter_.set_at_line_start(pane_.document()->lastBlock().text().isEmpty());
    QVector<FormattedText> pieces;
    int line_length = last_line_length();
    for (const TranscriptEntry &entry : entries) {
        for (FormattedText piece : formatter_.format(entry)) {
            piece.text = break_long_lines(piece.text, line_length, MAX_LINE_LENGTH);
            const int line_end = piece.text.lastIndexOf(QLatin1Char('\n'));
            line_length = line_end < 0 ? line_length + int(piece.text.size())
                                       : int(piece.text.size()) - line_end - 1;
            pieces.append(std::move(piece));
        }
    }
    if (pieces.isEmpty())
        return;
    append_to_pane(pane_, pieces, sent_format_);
    scroll_to_end();
}

// Inserting does not scroll: the newest text is brought into view.
void ReceivedPane::scroll_to_end()
{
    pane_.ensureCursorVisible();
    pane_.verticalScrollBar()->setValue(pane_.verticalScrollBar()->maximum());
    // A hex dump that is wider than the pane shows its offsets and bytes first.
    if (pane_.lineWrapMode() == QPlainTextEdit::NoWrap)
        pane_.horizontalScrollBar()->setValue(0);
}

void ReceivedPane::set_hex_view(bool on)
{
    TranscriptView view = view_;
    view.hex = on;
    set_view(view);
}

void ReceivedPane::set_view(TranscriptView view)
{
    // Bytes already gathered still belong to the dump under way; a new dump starts at 0.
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
    scroll_to_end();
}

void ReceivedPane::start_connection()
{
    // What the last connection left in hex is written out; this one's dump starts at 0.
    flush_hex();
    close_hex_section();
    formatter_.reset();
}

void ReceivedPane::clear()
{
    // What is still gathered was received before the Clear: it goes too.
    hex_gather_.stop();
    hex_pending_.clear();
    hex_section_ = false;
    hex_dump_.reset();
    formatter_.reset();
    pane_.clear();
}

QByteArray ReceivedPane::contents()
{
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
    if (!hex_section_) {
        // A dump starts on a line of its own, at offset 0.
        if (!pane_.document()->lastBlock().text().isEmpty()) {
            pane_.moveCursor(QTextCursor::End);
            pane_.insertPlainText(QStringLiteral("\n"));
        }
        hex_dump_.reset();
        hex_section_ = true;
    }
    // Lines beyond what the pane keeps would only be laid out to fall off its top.
    const int kept = pane_.maximumBlockCount();
    write_hex_dump(pane_,
                   kept > 0 ? hex_dump_.append_tail(hex_pending_, kept + 1)
                            : hex_dump_.append(hex_pending_));
    hex_pending_.clear();
    scroll_to_end();
}

void ReceivedPane::close_hex_section()
{
    if (!hex_section_)
        return;
    hex_section_ = false;
    if (!pane_.document()->lastBlock().text().isEmpty()) {
        pane_.moveCursor(QTextCursor::End);
        pane_.insertPlainText(QStringLiteral("\n"));
    }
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
    if (watched == &pane_ && event->type() == QEvent::Resize && view_.hex)
        tessary::run_guarded([this] { fit_hex_font(); });
    return QObject::eventFilter(watched, event);
}

} // namespace tandrel
