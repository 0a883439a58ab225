#include "tandrel/hexview.h"

#include <QPlainTextEdit>
#include <QTextCursor>

namespace tandrel {

void write_hex_dump(QPlainTextEdit &pane, const HexDumpOutput &output)
{
    QTextCursor cursor = pane.textCursor();
    cursor.movePosition(QTextCursor::End);
    const int cap = pane.maximumBlockCount();
    const QStringView text(output.text);
    int tail = text.size();
    for (int kept = 0; cap > 0 && kept < cap && tail >= 0; ++kept)
        tail = tail > 0 ? text.lastIndexOf(QChar('\n'), tail - 1) : -1;
    if (cap > 0 && tail >= 0) {
        // The output alone fills the pane: everything before its last `cap` lines would be
        // pushed out at once, so only those lines are put in, in place of all there was.
        cursor.movePosition(QTextCursor::Start, QTextCursor::KeepAnchor);
        cursor.insertText(text.mid(tail + 1).toString());
    } else {
        if (output.replaces_last_line) {
            cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
        cursor.insertText(output.text);
    }
    pane.setTextCursor(cursor);
}

} // namespace tandrel
