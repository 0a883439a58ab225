#pragma once

#include <QByteArray>
#include <QString>

namespace tessary {

// Decodes bytes that must be well-formed UTF-8: no overlong forms, no surrogates, nothing
// above U+10FFFF, no truncated sequence. Otherwise raises DecodeError, worded like
// "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte".
QString decode_utf8_strict(const QByteArray &bytes);

// How many leading bytes end on a character boundary: a multi-byte sequence at the end that
// is not complete yet is left out, to be completed by the bytes that follow. Bytes that can
// never start a sequence count as complete.
int complete_utf8_prefix(const QByteArray &bytes);

} // namespace tessary
