/*
 * Lays bytes out in lines of sixteen and keeps those of an unfinished line in pending. That line
 * is shown at once and written again, longer, by the next append that brings bytes. line_offset
 * moves by whole lines, so it stays a multiple of 16.
 */
#include "session/hexdump.h"

namespace tandrel {

namespace {

constexpr int OFFSET_DIGITS = 8;

QChar printable(unsigned char byte)
{
    return byte >= 0x20 && byte < 0x7F ? QChar(byte) : QChar('.');
}

} // namespace

QString HexDumpFormatter::format_line(qint64 offset, const QByteArray &bytes)
{
    constexpr int HEX_COLUMN_WIDTH = 3 * BYTES_PER_LINE - 1; // "XX" and a blank between two
    const QByteArray line_bytes = bytes.left(BYTES_PER_LINE);
    QString chars;
    for (const char byte : line_bytes)
        chars += printable(static_cast<unsigned char>(byte));
    const QString offset_text =
        QStringLiteral("%1").arg(offset, OFFSET_DIGITS, 16, QChar('0')).toUpper();
    // Two bytes give five characters, padded to 47 so that the bar after them stays in its column.
    const QString hex =
        QString::fromLatin1(line_bytes.toHex(' ').toUpper()).leftJustified(HEX_COLUMN_WIDTH);
    // One pass: a '%' among the printable characters is never taken for a place-holder.
    return QStringLiteral("%1  %2  |%3|").arg(offset_text, hex, chars);
}

HexDumpOutput HexDumpFormatter::append(const QByteArray &bytes)
{
    HexDumpOutput out;
    if (bytes.isEmpty())
        return out;
    // Must be read before the new bytes join pending, which would make it true for a fresh line as
    // well.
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

HexDumpOutput HexDumpFormatter::append_tail(const QByteArray &bytes, int max_lines)
{
    // Rounds up: 5 pending and 100 new bytes make 7 lines. With max_lines 2, 80 bytes are skipped,
    // 75 of them new, and the last 25 fill two lines.
    const qint64 lines = (pending.size() + bytes.size() + BYTES_PER_LINE - 1) / BYTES_PER_LINE;
    if (max_lines <= 0 || lines <= max_lines)
        return append(bytes);
    // At least one whole line is skipped, so the unfinished one (shorter) goes with it.
    const qint64 skipped = (lines - max_lines) * BYTES_PER_LINE;
    const QByteArray rest = bytes.mid(int(skipped - pending.size()));
    line_offset += skipped;
    pending.clear();
    return append(rest);
}

void HexDumpFormatter::reset()
{
    line_offset = 0;
    pending.clear();
}

} // namespace tandrel
