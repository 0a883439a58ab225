#pragma once

#include <QByteArray>
#include <QString>

namespace tessary {

// Decodes bytes that must be well-formed UTF-8: no overlong forms, no surrogates, nothing
// above U+10FFFF, no truncated sequence. Otherwise raises DecodeError, worded like
// "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte".
QString decode_utf8_strict(const QByteArray &bytes);

} // namespace tessary
