#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tessary {

// Decodes bytes that must be well-formed UTF-8: no overlong forms, no surrogates, nothing
// above U+10FFFF, no truncated sequence. Otherwise raises DecodeError, worded like
// "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte".
QString decode_utf8_strict(const QByteArray &bytes);

// The same without a failure: nothing when the bytes are not well-formed, and then, if why is
// given, the words decode_utf8_strict would have raised. For a hot path, where building a
// failure (and its trace) for every piece of binary data would cost more than the data.
std::optional<QString> decode_utf8(const QByteArray &bytes, QString *why = nullptr);

// The length of the well-formed sequence that starts at index `at` (0 <= at < size), with its
// code point in *code; 0 when the bytes there do not form one (as decode_utf8_strict judges).
int utf8_sequence_at(const QByteArray &bytes, int at, char32_t *code);

// How many leading bytes end on a character boundary: a multi-byte sequence at the end that
// is not complete yet is left out, to be completed by the bytes that follow. Bytes that can
// never start a sequence count as complete.
int complete_utf8_prefix(const QByteArray &bytes);

} // namespace tessary
