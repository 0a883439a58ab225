#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tandrel {

// The outcome of reading a send line as hex bytes: the bytes, or why there are none.
struct HexParseResult {
    std::optional<QByteArray> bytes;
    QString reason; // empty when bytes are given; otherwise a sentence for the status bar
};

// Reads text such as "48 49 0d" or "48490D": pairs of hex digits in either case, with
// blanks between groups. Every group must hold whole pairs, so "4 8" is refused rather
// than guessed at. Any character that is neither a hex digit nor a blank refuses the whole
// text. A text that is empty or all blanks gives zero bytes (Send then sends the line
// ending alone, as it does for an empty text).
HexParseResult parse_hex_bytes(const QString &text);

// The value of a hex digit in either case; -1 for any other character.
int hex_value(QChar c);

} // namespace tandrel
