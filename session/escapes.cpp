/*
 * Writes bytes as text a person can read and reads such text back, and traces captured groups to
 * the bytes they came from. On the way out the bytes are walked one UTF-8 sequence at a time, a
 * length of 0 marking a byte to write as \xNN. On the way in, EscapeReader serves both
 * interpret_escapes and parse_reply, and its group count decides whether \1 to \9 are escapes. A
 * parsed reply is expanded per match, from the match's text or through an offset table rebuilt
 * from the received bytes, which must be those the matched text was made from.
 */
#include "session/escapes.h"

#include "session/hexparse.h"

#include "tessary/utf8.h"

namespace tandrel {

namespace {

// Does not check the code point: callers pass neither surrogates nor values above U+10FFFF, which
// would come out as invalid UTF-8.
void append_utf8(QByteArray &out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // U+20AC, for example, gives E2 here, then 82 and AC from its two lower groups of six
        // bits.
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Appends the code point's UTF-16 units directly: QString's own converters drop a leading
// U+FEFF, which is data here.
void append_code(QString &out, char32_t code)
{
    if (QChar::requiresSurrogates(code)) {
        out += QChar(QChar::highSurrogate(code));
        out += QChar(QChar::lowSurrogate(code));
    } else {
        out += QChar(static_cast<char16_t>(code));
    }
}

// Takes the byte unsigned so that the shift gives an index of 0 to 15; a signed 0xFF would shift
// to a negative one.
void append_hex_escape(QString &out, unsigned char byte)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    out += QLatin1String("\\x");
    out += QLatin1Char(DIGITS[byte >> 4]);
    out += QLatin1Char(DIGITS[byte & 0x0F]);
}

// Text captured by a pattern as UTF-8. A lone surrogate, which a match cannot really leave,
// becomes U+FFFD rather than Qt's "?".
QByteArray text_as_utf8(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            append_utf8(out, QChar::surrogateToUcs4(c, text.at(i + 1)));
            ++i;
        } else {
            append_utf8(out, c.isSurrogate() ? char32_t{0xFFFD} : char32_t{c.unicode()});
        }
    }
    return out;
}

// matchable_text; with starts given, also where each UTF-16 unit of the text came from: the
// offset of the received byte that its character begins at, or -1 for a unit inside a
// character (a low surrogate) or inside the four characters that stand for one byte. One
// more entry at the end holds bytes.size().
QString matchable_text_mapped(const QByteArray &bytes, QVector<int> *starts)
{
    QString text;
    text.reserve(bytes.size());
    for (int at = 0; at < bytes.size();) {
        const int units_before = text.size();
        char32_t code = 0;
        const int length = tessary::utf8_sequence_at(bytes, at, &code);
        if (length == 0)
            append_hex_escape(text, static_cast<unsigned char>(bytes[at]));
        else
            append_code(text, code);
        // The bytes 41 FF become the five units A\xFF, and the entries are 0, 1, -1, -1, -1, with
        // 2 added after the loop.
        if (starts) {
            starts->append(at);
            for (int u = units_before + 1; u < text.size(); ++u)
                starts->append(-1);
        }
        at += length == 0 ? 1 : length;
    }
    // Without this entry a group that reaches the end of the text would have no end offset to look
    // up.
    if (starts)
        starts->append(bytes.size());
    return text;
}

// escape_bytes, with a line break after each \n when lines are to break where the bytes' do.
QString escaped(const QByteArray &bytes, bool break_lines)
{
    QString text;
    text.reserve(bytes.size());
    for (int at = 0; at < bytes.size();) {
        char32_t code = 0;
        const int length = tessary::utf8_sequence_at(bytes, at, &code);
        if (length == 0) {
            append_hex_escape(text, static_cast<unsigned char>(bytes[at]));
            ++at;
            continue;
        }
        switch (code) {
        case '\\':
            text += QLatin1String("\\\\");
            break;
        case '\r':
            text += QLatin1String("\\r");
            break;
        case '\n':
            text += break_lines ? QLatin1String("\\n\n") : QLatin1String("\\n");
            break;
        case '\t':
            text += QLatin1String("\\t");
            break;
        case '\0':
            text += QLatin1String("\\0");
            break;
        default:
            // A C1 control takes two bytes in UTF-8, and both are written: U+0085 becomes
            // \xC2\x85. Writing \x85 alone would read back as a different byte.
            if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
                for (int k = 0; k < length; ++k)
                    append_hex_escape(text, static_cast<unsigned char>(bytes[at + k]));
            } else {
                append_code(text, code);
            }
        }
        at += length;
    }
    return text;
}

// The index must lie inside the text. A lone surrogate is returned as its own value, which
// visible() then rejects.
char32_t code_at(const QString &text, int i)
{
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
    return text.at(i).unicode();
}

bool visible(char32_t code)
{
    return QChar::isPrint(code) && !QChar::isSpace(code) && !QChar::isSurrogate(code);
}

// A character the operator cannot see, as its code point.
QString code_point(char32_t code)
{
    return QStringLiteral("U+%1").arg(QString::number(code, 16).toUpper().rightJustified(4, '0'));
}

// Reads a text with escapes, and with \1 .. \9 when groups are allowed (group_count >= 0).
// Literal bytes run together into one piece.
class EscapeReader {
public:
    // Keeps a reference to the text, so the text must outlive the reader. A group count of -1
    // turns \1 to \9 off.
    EscapeReader(const QString &text, int group_count) : text_(text), group_count_(group_count) { }

    // False when malformed; then error() says where and why.
    bool read()
    {
        while (i_ < text_.size()) {
            // Counted before the character is read, so an error carries the position of the
            // backslash that starts the bad escape: in "ab\q" it is 3.
            ++position_;
            if (!read_one())
                return false;
        }
        // The last run of literal bytes has no group after it to close it.
        flush();
        return true;
    }

    const QVector<ReplyTemplate::Piece> &pieces() const { return pieces_; }
    const EscapeResult &error() const { return error_; }

private:
    bool read_one()
    {
        const QChar c = text_.at(i_);
        if (c.isHighSurrogate() && i_ + 1 < text_.size() && text_.at(i_ + 1).isLowSurrogate()) {
            append_utf8(literal_, QChar::surrogateToUcs4(c, text_.at(i_ + 1)));
            i_ += 2;
            return true;
        }
        // Whole pairs were dealt with above, so a surrogate that gets here has no partner.
        if (c.isSurrogate())
            return fail(QStringLiteral("%1 is a lone surrogate, not a character")
                            .arg(code_point(c.unicode())));
        if (c != QLatin1Char('\\')) {
            append_utf8(literal_, c.unicode());
            ++i_;
            return true;
        }
        return read_escape();
    }

    bool read_escape()
    {
        if (i_ + 1 == text_.size())
            return fail(QStringLiteral("\\ at the end: write \\\\ for a backslash"));
        const QChar e = text_.at(i_ + 1);
        // Tried before the groups, so \0 is taken here as the NUL byte and never reaches
        // read_group.
        static constexpr struct {
            char letter;
            char byte;
        } SIMPLE[] = {{'r', '\r'}, {'n', '\n'}, {'t', '\t'}, {'0', '\0'}, {'\\', '\\'}};
        for (const auto &simple : SIMPLE) {
            if (e == QLatin1Char(simple.letter)) {
                literal_ += simple.byte;
                advance(2);
                return true;
            }
        }
        if (e == QLatin1Char('x'))
            return read_hex();
        // With a count of 0 the digits still go to read_group, which can say that the pattern has
        // no groups. With -1 they fall through to "is not an escape".
        if (group_count_ >= 0 && e >= QLatin1Char('1') && e <= QLatin1Char('9'))
            return read_group(e.unicode() - '0');
        // Takes a surrogate pair as one character, so the message does not show half of it.
        const char32_t code = code_at(text_, i_ + 1);
        if (visible(code))
            return fail(QStringLiteral("\\%1 is not an escape").arg(QString::fromUcs4(&code, 1)));
        return fail(QStringLiteral("\\ before %1 is not an escape").arg(code_point(code)));
    }

    bool read_hex()
    {
        // Stops at two digits, so "\x414" is the byte 41 followed by a literal 4. With fewer, the
        // message quotes those found: "\x4g" is reported as \x4.
        int digits = 0;
        while (digits < 2 && i_ + 2 + digits < text_.size()
               && hex_value(text_.at(i_ + 2 + digits)) >= 0)
            ++digits;
        if (digits < 2)
            return fail(
                QStringLiteral("\\x%1 needs two hex digits").arg(text_.mid(i_ + 2, digits)));
        literal_ +=
            static_cast<char>(hex_value(text_.at(i_ + 2)) << 4 | hex_value(text_.at(i_ + 3)));
        advance(4);
        return true;
    }

    bool read_group(int group)
    {
        if (group > group_count_) {
            const QString has =
                group_count_ == 0 ? QStringLiteral("none") : QString::number(group_count_);
            return fail(
                QStringLiteral("\\%1 names no group: the pattern has %2").arg(group).arg(has));
        }
        // The literal bytes so far must go in before the group to keep the order: "a\1b" gives the
        // pieces a, group 1, b.
        flush();
        pieces_.append({QByteArray(), group});
        advance(2);
        return true;
    }

    // Past an escape of ASCII characters, the backslash already counted.
    void advance(int units)
    {
        // \x41 is four units, but read() has counted its backslash already, so the position moves
        // by three.
        i_ += units;
        position_ += units - 1;
    }

    // An empty run adds no piece, so neighbouring groups have nothing between them and an empty
    // text gives no pieces at all.
    void flush()
    {
        if (!literal_.isEmpty())
            pieces_.append({literal_, 0});
        literal_.clear();
    }

    bool fail(const QString &reason)
    {
        error_ = {std::nullopt, position_, reason};
        return false;
    }

    const QString &text_;
    const int group_count_;
    int i_ = 0;        // UTF-16 index of the next unit to read
    int position_ = 0; // characters read, the one being read included
    QByteArray literal_;
    QVector<ReplyTemplate::Piece> pieces_;
    EscapeResult error_;
};

// Finds a group's bytes by looking up its first unit and the unit after its last. For the bytes 41
// FF 42 the text is A\xFFB, and a group over units 1 to 5 maps to offsets 1 and 2, the byte FF.
QByteArray group_bytes(const QRegularExpressionMatch &match, int group, const QByteArray &received,
                       const QVector<int> &starts)
{
    const int start = match.capturedStart(group);
    const int end = match.capturedEnd(group);
    if (start < 0 || end < start)
        return {}; // unmatched
    // An end inside a character or a \xNN has the entry -1, which is below any valid start, so the
    // last comparison with the start rejects it too. The size check comes first because it keeps
    // both look-ups inside the table.
    if (end < starts.size() && starts[start] >= 0 && starts[end] >= starts[start]
        && starts[end] <= received.size())
        return received.mid(starts[start], starts[end] - starts[start]);
    return text_as_utf8(match.captured(group));
}

} // namespace

EscapeResult interpret_escapes(const QString &text)
{
    EscapeReader reader(text, -1);
    if (!reader.read())
        return reader.error();
    EscapeResult result;
    // Without groups nothing splits the literal bytes, so there is one piece at most. An empty
    // text must still give an empty array, since no value means malformed.
    result.bytes = reader.pieces().isEmpty() ? QByteArray() : reader.pieces().front().bytes;
    return result;
}

QString escape_bytes(const QByteArray &bytes) { return escaped(bytes, false); }

QString visible_text(const QByteArray &bytes) { return escaped(bytes, true); }

QString matchable_text(const QByteArray &bytes) { return matchable_text_mapped(bytes, nullptr); }

int first_invalid_utf8(const QByteArray &bytes)
{
    int at = 0;
    char32_t code = 0;
    while (at < bytes.size()) {
        const int length = tessary::utf8_sequence_at(bytes, at, &code);
        if (length == 0)
            return at;
        // Steps over whole sequences, so a sequence cut off at the end is reported at its first
        // byte: 41 E2 82 gives 1.
        at += length;
    }
    return at;
}

std::optional<ReplyTemplate> parse_reply(const QString &text, int group_count, EscapeResult *error)
{
    // A negative count would turn groups off in the reader; as 0 it has \1 refused for naming no
    // group.
    EscapeReader reader(text, group_count < 0 ? 0 : group_count);
    if (!reader.read()) {
        if (error)
            *error = reader.error();
        return std::nullopt;
    }
    // Clears what an earlier failure left there. Its bytes stay unset on success too, so success
    // is told by the return value.
    if (error)
        *error = EscapeResult();
    return ReplyTemplate{reader.pieces()};
}

// Works from the match's text alone, so a byte that was matched as \xFF goes out as those four
// characters.
QByteArray expand_reply(const ReplyTemplate &reply, const QRegularExpressionMatch &match)
{
    QByteArray out;
    for (const ReplyTemplate::Piece &piece : reply.pieces)
        out += piece.group == 0 ? piece.bytes : text_as_utf8(match.captured(piece.group));
    return out;
}

QByteArray expand_reply(const ReplyTemplate &reply, const QRegularExpressionMatch &match,
                        const QByteArray &received)
{
    // Built once per call and shared by all groups of the reply.
    QVector<int> starts;
    matchable_text_mapped(received, &starts);
    QByteArray out;
    for (const ReplyTemplate::Piece &piece : reply.pieces)
        out += piece.group == 0 ? piece.bytes : group_bytes(match, piece.group, received, starts);
    return out;
}

} // namespace tandrel
