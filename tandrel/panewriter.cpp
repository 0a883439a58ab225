#include "tandrel/panewriter.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

namespace tandrel {

void write_hex_dump(QPlainTextEdit &pane, const HexDumpOutput &output)
{
    append_to_pane(pane, output.text, output.replaces_last_line);
}

namespace {

// Where the last `cap` lines of text start (after a line feed), or -1 when text has no more
// lines than that (or the pane has no cap).
int tail_of(QStringView text, int cap)
{
    int tail = text.size();
    for (int kept = 0; cap > 0 && kept < cap && tail >= 0; ++kept)
        tail = tail > 0 ? text.lastIndexOf(QChar('\n'), tail - 1) : -1;
    return cap > 0 ? tail : -1;
}

// How many lines inserting text adds to a document: one for each LF, CR LF, lone CR and
// paragraph separator, as QTextCursor::insertText breaks them.
int lines_added_by(QStringView text)
{
    int lines = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') || c == QChar::ParagraphSeparator
            || (c == QLatin1Char('\r') && (i + 1 == text.size() || text.at(i + 1) != '\n')))
            ++lines;
    }
    return lines;
}

// Takes the pane's oldest lines off before text that adds `coming` lines goes in, so that
// its cap then needs nothing removed. Qt would remove them after the insertion, but moving a
// cursor over them line by line and laying out each one: with 100,000 lines kept, ten times
// the insertion's own cost.
void make_room(QPlainTextEdit &pane, int coming)
{
    const int cap = pane.maximumBlockCount();
    if (cap > 0)
        drop_oldest_lines(pane, pane.document()->blockCount() + coming - cap);
}

} // namespace

void drop_oldest_lines(QPlainTextEdit &pane, int lines)
{
    QTextDocument &document = *pane.document();
    if (lines <= 0)
        return;
    lines = qMin(lines, document.blockCount() - 1);
    QTextCursor cursor(&document);
    cursor.setPosition(document.findBlockByNumber(lines).position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void append_to_pane(QPlainTextEdit &pane, const QVector<FormattedText> &pieces,
                    const QTextCharFormat &sent_format)
{
    QString all;
    for (const FormattedText &piece : pieces)
        all += piece.text;
    const int tail = tail_of(all, pane.maximumBlockCount());
    if (tail < 0)
        make_room(pane, lines_added_by(all));
    QTextCursor cursor(pane.document());
    cursor.movePosition(QTextCursor::End);
    int skip = 0;
    if (tail >= 0) {
        // Only what stays visible is put in, in place of all there was (see above).
        cursor.movePosition(QTextCursor::Start, QTextCursor::KeepAnchor);
        skip = tail + 1;
    }
    const QTextCharFormat received_format; // the pane's own
    for (const FormattedText &piece : pieces) {
        const int dropped = qMin(skip, int(piece.text.size()));
        skip -= dropped;
        if (dropped == piece.text.size() && !cursor.hasSelection())
            continue;
        cursor.insertText(piece.text.mid(dropped),
                          piece.direction == Direction::Sent ? sent_format : received_format);
    }
}

void append_to_pane(QPlainTextEdit &pane, QStringView text, bool replaces_last_line)
{
    const int tail = tail_of(text, pane.maximumBlockCount());
    if (tail < 0)
        make_room(pane, lines_added_by(text));
    QTextCursor cursor(pane.document());
    cursor.movePosition(QTextCursor::End);
    // In the pane's own format, whatever was written last.
    cursor.setCharFormat(QTextCharFormat());
    if (tail >= 0) {
        // The output alone fills the pane: everything before its last `cap` lines would be
        // pushed out at once, so only those lines are put in, in place of all there was.
        cursor.movePosition(QTextCursor::Start, QTextCursor::KeepAnchor);
        cursor.insertText(text.mid(tail + 1).toString());
    } else {
        if (replaces_last_line) {
            cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
        cursor.insertText(text.toString());
    }
}

} // namespace tandrel
