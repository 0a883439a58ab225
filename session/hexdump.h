#pragma once

#include <QByteArray>
#include <QString>

namespace tandrel {

// What one call of HexDumpFormatter::append gives the pane.
struct HexDumpOutput {
    // The line left unfinished by the previous call has to be taken off the pane's end
    // before `text` goes there: `text` begins with that line again, now longer.
    bool replaces_last_line = false;
    // Whole lines, each ending in a line feed, then the unfinished line without one (empty
    // when the bytes so far fill whole lines).
    QString text;
};

// Turns a stream of received bytes into a hex dump, 16 bytes to a line:
//
//   00000010  00 01 FE FF 41 42 0D 0A                          |....AB..|
//
// the offset of the line's first byte (counted since the last reset), the bytes as two hex
// digits each separated by blanks, and the printable ones as characters. Chunks may end
// anywhere: a line left unfinished is given again, longer, by the next call. No byte is
// ever left out.
class HexDumpFormatter final {
public:
    static constexpr int BYTES_PER_LINE = 16;

    HexDumpOutput append(const QByteArray &bytes);
    // As append, for a pane that keeps fewer than max_lines lines: when the output would hold
    // more than max_lines lines, only its last max_lines are formatted (and the text does not
    // start with the unfinished line); the lines before count in the offsets, never written.
    // The text then holds more lines than the pane keeps, so it takes the place of all there
    // was. A flood is so dumped at the cost of what stays visible.
    HexDumpOutput append_tail(const QByteArray &bytes, int max_lines);
    // Starts again at offset 0 on a new line; what was unfinished is forgotten.
    void reset();

    // Bytes formatted since the last reset.
    qint64 offset() const { return line_offset + pending.size(); }

    // One line of at most BYTES_PER_LINE bytes starting at `offset`, without line feed. A
    // short line is padded so that its character column lines up with the full lines'.
    static QString format_line(qint64 offset, const QByteArray &bytes);

private:
    qint64 line_offset = 0; // offset of the first byte of `pending`
    QByteArray pending;     // the bytes of the unfinished line, fewer than BYTES_PER_LINE
};

} // namespace tandrel
