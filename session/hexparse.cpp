#include "session/hexparse.h"

#include "session/messages.h"

namespace tandrel {

namespace {

// A character as the operator can recognise it in a message: itself when printable,
// otherwise its code point.
QString shown(const QString &text, int at)
{
    const uint code = text.at(at).isHighSurrogate() && at + 1 < text.size()
        ? QChar::surrogateToUcs4(text.at(at), text.at(at + 1))
        : text.at(at).unicode();
    if (QChar::isPrint(code) && !QChar::isSpace(code))
        return QStringLiteral("\"%1\"").arg(QString::fromUcs4(&code, 1));
    return QStringLiteral("U+%1").arg(code, 4, 16, QChar('0')).toUpper();
}

// A group of digits short enough for a status bar.
QString excerpt(const QString &group)
{
    constexpr int MAX_SHOWN = 16;
    return group.size() <= MAX_SHOWN ? group : group.left(MAX_SHOWN) + QChar(0x2026);
}

HexParseResult refuse(const QString &reason) { return {std::nullopt, reason}; }

} // namespace

int hex_value(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

HexParseResult parse_hex_bytes(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size() / 2);
    int group_start = -1; // position of the current group's first digit
    int high = -1;        // the first digit of a pair still waiting for its second
    for (int i = 0; i <= text.size(); ++i) {
        const bool at_end = i == text.size();
        if (at_end || text.at(i).isSpace()) {
            if (high >= 0)
                return refuse(QString::fromUtf8(messages::HEX_ODD_DIGITS)
                                  .arg(excerpt(text.mid(group_start, i - group_start)),
                                       QString::number(group_start + 1)));
            group_start = -1;
            continue;
        }
        const int value = hex_value(text.at(i));
        if (value < 0)
            return refuse(QString::fromUtf8(messages::HEX_NOT_A_DIGIT)
                              .arg(shown(text, i), QString::number(i + 1)));
        if (group_start < 0)
            group_start = i;
        if (high < 0) {
            high = value;
        } else {
            bytes += static_cast<char>(high << 4 | value);
            high = -1;
        }
    }
    return {bytes, QString()};
}

} // namespace tandrel
