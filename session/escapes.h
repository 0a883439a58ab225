#pragma once

#include <QByteArray>
#include <QRegularExpressionMatch>
#include <QString>
#include <QVector>

#include <optional>

// Bytes written as text a person can type and read: the escapes of the send line, of replies
// and of the files that record or drive a conversation.
namespace tandrel {

struct EscapeResult {
    std::optional<QByteArray> bytes; // the bytes, or nothing when the text is malformed
    int position = 0; // malformed: where (1-based, in characters: a surrogate pair is one)
    QString reason;   // malformed: why, e.g. "\q is not an escape"
};

// The text as UTF-8 bytes, with \r \n \t \0 \\ and \xNN (two hex digits, either case)
// becoming those bytes. A backslash before anything else, or at the end, is malformed; so is
// a lone surrogate, which no UTF-8 can carry (Qt would quietly send "?" for it).
// \0 is always the one NUL byte: "\012" is NUL, '1', '2'.
EscapeResult interpret_escapes(const QString &text);

// The reverse, for files a person reads and writes: valid UTF-8 stays as it is, except
// \ (as \\), CR, LF, TAB and NUL (as \r \n \t \0), other C0 controls, DEL and the C1
// controls U+0080..U+009F (as \xNN of their bytes), and bytes that are not valid UTF-8
// (as \xNN each). Hex digits are upper case. interpret_escapes(escape_bytes(b)) == b for
// every b, and the text never holds a line break, so it always fits on one line.
QString escape_bytes(const QByteArray &bytes);

// Received bytes as text for matching a pattern: valid UTF-8 decoded as it is (control
// characters and a leading U+FEFF included), each byte that is not part of valid UTF-8 as
// the four characters \xNN (upper-case hex). So "PONG \xFF" can be matched: the pattern
// PONG \\xFF (an escaped backslash) does it, while the pattern PONG \xFF looks for U+00FF.
QString matchable_text(const QByteArray &bytes);

// Received bytes with every byte visible, for reading what a device really sent: as
// escape_bytes writes them (PING CR LF as PING\r\n, a byte that is not UTF-8 as \xFF, a
// backslash as \\), with a line break after each \n, so that lines still break where the
// device's do. Escapes rather than symbols: they show in every font, and read back.
QString visible_text(const QByteArray &bytes);

// Where the first byte is that is not part of valid UTF-8 (no overlong forms, surrogates,
// code points above U+10FFFF or truncated sequences, as tessary::decode_utf8_strict), or
// bytes.size() when they are all valid.
int first_invalid_utf8(const QByteArray &bytes);

// A reply of an automatic answer, parsed once and expanded for every match.
struct ReplyTemplate {
    struct Piece {
        QByteArray bytes; // group == 0: these bytes as they are
        int group = 0;    // 1..9: the text of that captured group
    };
    QVector<Piece> pieces;
};

// A reply: escapes as interpret_escapes, plus \1 .. \9 standing for the text of that captured
// group (an unmatched group gives nothing). \0 stays the NUL byte, not the whole match. A group
// number above group_count is malformed ("\3 names no group: the pattern has 2"). When the
// text is malformed, gives nothing and, if error is given, says where and why in *error.
std::optional<ReplyTemplate> parse_reply(const QString &text, int group_count, EscapeResult *error);

// The reply for one match, each group's text as UTF-8.
QByteArray expand_reply(const ReplyTemplate &reply, const QRegularExpressionMatch &match);

// The same for a match found in matchable_text(received): each group gives the received bytes
// it covers, so that bytes that are not UTF-8 go back to the device as they came, not as the
// four characters \xNN that stood for them. A group that starts or ends inside such four
// characters gives its text as UTF-8.
QByteArray expand_reply(const ReplyTemplate &reply, const QRegularExpressionMatch &match,
                        const QByteArray &received);

} // namespace tandrel
