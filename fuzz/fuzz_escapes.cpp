// Escapes. The input is read as text (UTF-8 and, when its length allows, UTF-16 code units,
// which reaches lone surrogates) through interpret_escapes and parse_reply, and as bytes
// through escape_bytes, matchable_text and a reply that echoes a captured group.

#include "fuzz_check.h"
#include "session/escapes.h"
#include "tessary/error.h"
#include "tessary/utf8.h"

#include <QRegularExpression>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Characters as positions count them: a surrogate pair is one, a lone surrogate one too.
int characters(const QString &text)
{
    int count = 0;
    for (int i = 0; i < text.size(); ++i, ++count) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
    }
    return count;
}

// The escape reader never reads a text differently for being a reply: with no groups
// allowed it refuses exactly where interpret_escapes does, and otherwise gives the same bytes.
void check_text(const QString &text, int group_count)
{
    const tandrel::EscapeResult plain = tandrel::interpret_escapes(text);
    const int length = characters(text);
    if (plain.bytes) {
        FUZZ_CHECK(plain.position == 0 && plain.reason.isEmpty());
        if (!text.contains(QLatin1Char('\\')))
            FUZZ_CHECK(*plain.bytes == text.toUtf8());
    } else {
        FUZZ_CHECK(plain.position >= 1 && plain.position <= length);
        FUZZ_CHECK(!plain.reason.isEmpty());
    }

    tandrel::EscapeResult error;
    const auto none = tandrel::parse_reply(text, 0, &error);
    FUZZ_CHECK(none.has_value() == plain.bytes.has_value());
    if (none) {
        QByteArray expanded = tandrel::expand_reply(*none, QRegularExpressionMatch());
        FUZZ_CHECK(expanded == *plain.bytes);
    } else {
        FUZZ_CHECK(error.position == plain.position);
    }

    const auto some = tandrel::parse_reply(text, group_count, &error);
    if (plain.bytes)
        FUZZ_CHECK(some.has_value());
    if (!some) {
        FUZZ_CHECK(error.position >= 1 && error.position <= length);
        FUZZ_CHECK(!error.reason.isEmpty() && !error.bytes);
    } else {
        for (const auto &piece : some->pieces)
            FUZZ_CHECK(piece.group >= 0 && piece.group <= group_count && piece.group <= 9);
    }
}

bool strictly_valid(const QByteArray &bytes)
{
    try {
        tessary::decode_utf8_strict(bytes);
        return true;
    } catch (const tessary::DecodeError &) {
        return false;
    }
}

void check_bytes(const QByteArray &bytes)
{
    const QString text = tandrel::escape_bytes(bytes);
    FUZZ_CHECK(!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')));
    const tandrel::EscapeResult back = tandrel::interpret_escapes(text);
    FUZZ_CHECK(back.bytes && *back.bytes == bytes);

    const bool valid = strictly_valid(bytes);
    FUZZ_CHECK(valid == (tandrel::first_invalid_utf8(bytes) == bytes.size()));
    const QString matchable = tandrel::matchable_text(bytes);
    if (valid)
        FUZZ_CHECK(matchable.toUtf8() == bytes);
    else
        FUZZ_CHECK(matchable.contains(QLatin1String("\\x")));

    // Replies that echo what came, in two groups, give back exactly the received bytes.
    static const QRegularExpression whole("^(.*?)(.*)$",
                                          QRegularExpression::DotMatchesEverythingOption);
    static const auto echo = tandrel::parse_reply(QStringLiteral("\\1\\2"), 2, nullptr);
    FUZZ_CHECK(echo.has_value());
    if (bytes.size() <= 4096) {
        const QRegularExpressionMatch match = whole.match(matchable);
        FUZZ_CHECK(match.hasMatch());
        FUZZ_CHECK(tandrel::expand_reply(*echo, match, bytes) == bytes);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto *chars = reinterpret_cast<const char *>(data);
    const int group_count = size > 0 ? data[0] % 11 : 0;
    check_text(QString::fromUtf8(chars, static_cast<int>(size)), group_count);
    if (size > 0 && size % 2 == 0) {
        std::vector<QChar> units(size / 2);
        std::memcpy(static_cast<void *>(units.data()), data, size);
        check_text(QString(units.data(), static_cast<int>(units.size())), group_count);
    }
    check_bytes(QByteArray(chars, static_cast<int>(size)));
    return 0;
}
