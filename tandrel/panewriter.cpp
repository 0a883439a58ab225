#include "tandrel/panewriter.h"

#include <QPlainTextEdit>
#include <QTextCursor>

namespace tandrel {

void write_hex_dump(QPlainTextEdit &pane, const HexDumpOutput &output)
{
    append_to_pane(pane, output.text, output.replaces_last_line);
}

void append_to_pane(QPlainTextEdit &pane, QStringView text, bool replaces_last_line)
{
    QTextCursor cursor = pane.textCursor();
    cursor.movePosition(QTextCursor::End);
    const int cap = pane.maximumBlockCount();
    int tail = text.size();
    for (int kept = 0; cap > 0 && kept < cap && tail >= 0; ++kept)
        tail = tail > 0 ? text.lastIndexOf(QChar('\n'), tail - 1) : -1;
    if (cap > 0 && tail >= 0) {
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
    pane.setTextCursor(cursor);
}

} // namespace tandrel
