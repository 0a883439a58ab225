#pragma once

#include "session/hexdump.h"
#include "session/transcriptformat.h"

#include <QTextCharFormat>
#include <QVector>

class QPlainTextEdit;

namespace tandrel {

// Puts text at the end of a pane through a cursor of its own: the pane's cursor and selection
// (the operator's, or a find's match) stay where they are, and the view does not move.
// replaces_last_line takes the pane's unfinished last line off first. The pane's cap on lines
// (maximumBlockCount) is honoured cheaply: text that alone fills the pane replaces its whole
// content with the text's last lines, which is what the cap would leave, so that a pane fed faster
// than anyone reads pays only for the lines that stay visible.
void append_to_pane(QPlainTextEdit &pane, QStringView text, bool replaces_last_line = false);

// Puts pieces of text at the end of a pane as append_to_pane does, those of what was sent in
// sent_format, the others in the pane's own format.
void append_to_pane(QPlainTextEdit &pane, const QVector<FormattedText> &pieces,
                    const QTextCharFormat &sent_format);

// Takes the pane's oldest lines off (all but its last one at most), cheaply: see make_room in
// the source.
void drop_oldest_lines(QPlainTextEdit &pane, int lines);

// Puts one hex dump append's output at the end of a pane, as append_to_pane does (its
// unfinished last line replaced when the output says so).
void write_hex_dump(QPlainTextEdit &pane, const HexDumpOutput &output);

} // namespace tandrel
