/*
 * Turns bytes that arrive in pieces into a hex dump and puts it at the end of a text pane. Between
 * calls the formatter keeps the bytes of an unfinished last line and that line's offset; the next
 * append outputs the line again, fuller, and flags that the pane's copy must go. Outputs must
 * therefore reach the pane in the order they were made, with no other text between.
 */
#include "tandrel/hexdump.h"

#include <QPlainTextEdit>
#include <QTextCursor>

namespace tandrel {

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
constexpr int OFFSET_DIGITS = 8;

QChar printable(unsigned char byte)
{
    return byte >= 0x20 && byte < 0x7F ? QChar(byte) : QChar('.');
}

} // namespace

QString HexDumpFormatter::format_line(qint64 offset, const QByteArray &bytes)
{
    QString line = QStringLiteral("%1  ").arg(offset, OFFSET_DIGITS, 16, QChar('0')).toUpper();
    QString chars;
    for (int i = 0; i < BYTES_PER_LINE; ++i) {
        if (i > 0)
            line += QChar(' ');
        if (i < bytes.size()) {
            const auto byte = static_cast<unsigned char>(bytes.at(i));
            line += QChar(HEX_DIGITS[byte >> 4]);
            line += QChar(HEX_DIGITS[byte & 0x0F]);
            chars += printable(byte);
        } else {
            // Blanks for missing bytes keep the character column of a short line aligned with the
            // full ones.
            line += QStringLiteral("  ");
        }
    }
    return line + QStringLiteral("  |") + chars + QChar('|');
}

HexDumpOutput HexDumpFormatter::append(const QByteArray &bytes)
{
    HexDumpOutput out;
    if (bytes.isEmpty())
        return out;
    // Must be read before the new bytes join pending: a remainder here was already output as a
    // partial line.
    out.replaces_last_line = !pending.isEmpty();
    pending += bytes;
    int at = 0;
    for (; pending.size() - at >= BYTES_PER_LINE; at += BYTES_PER_LINE) {
        out.text += format_line(line_offset, pending.mid(at, BYTES_PER_LINE));
        out.text += QChar('\n');
        line_offset += BYTES_PER_LINE;
    }
    pending.remove(0, at);
    if (!pending.isEmpty())
        out.text += format_line(line_offset, pending);
    return out;
}

void HexDumpFormatter::reset()
{
    line_offset = 0;
    pending.clear();
}

void write_hex_dump(QPlainTextEdit &pane, const HexDumpOutput &output)
{
    QTextCursor cursor = pane.textCursor();
    cursor.movePosition(QTextCursor::End);
    const int cap = pane.maximumBlockCount();
    const QStringView text(output.text);
    int tail = text.size();
    // Steps back over cap line feeds. With cap 2 and "a\nb\nc", tail goes 5, 3, 1, and "b\nc" is
    // kept. At tail 0 the search must stop, since a start of -1 would mean the text's end.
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
