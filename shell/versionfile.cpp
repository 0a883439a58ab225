#include "shell/versionfile.h"

#include <QFile>

#include <optional>

namespace tandrel {

namespace {

// Stands for any character outside ASCII until line ends have been translated; such
// characters are dropped afterwards, so only their presence matters.
constexpr char NON_ASCII = '\x80';

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequence.
std::optional<std::string> decode_utf8(std::string_view bytes)
{
    std::string text;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            text.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0; // overlong
            else if (lead == 0xED)
                high = 0x9F; // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90; // overlong
            else if (lead == 0xF4)
                high = 0x8F; // above U+10FFFF
        } else {
            return std::nullopt;
        }
        if (bytes.size() - i < length)
            return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const auto byte = static_cast<unsigned char>(bytes[i + k]);
            const unsigned char min = k == 1 ? low : 0x80, max = k == 1 ? high : 0xBF;
            if (byte < min || byte > max)
                return std::nullopt;
        }
        text.push_back(NON_ASCII);
        i += length;
    }
    return text;
}

// Strict UTF-16 little-endian: whole code units only, every surrogate paired.
std::optional<std::string> decode_utf16le(std::string_view bytes)
{
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const unsigned unit = static_cast<unsigned char>(bytes[i])
            | static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return std::nullopt; // low surrogate without a high one
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 3 >= bytes.size())
                return std::nullopt;
            const unsigned next = static_cast<unsigned char>(bytes[i + 2])
                | static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 3])) << 8;
            if (next < 0xDC00 || next > 0xDFFF)
                return std::nullopt;
            text.push_back(NON_ASCII);
            i += 2;
            continue;
        }
        text.push_back(unit < 0x80 ? static_cast<char>(unit) : NON_ASCII);
    }
    return text;
}

// CR LF and a lone CR become LF; then everything outside ASCII goes.
std::string normalise(const std::string &decoded)
{
    std::string text;
    text.reserve(decoded.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const char c = decoded[i];
        if (c == '\r') {
            text.push_back('\n');
            if (i + 1 < decoded.size() && decoded[i + 1] == '\n')
                ++i;
        } else if (c != NON_ASCII) {
            text.push_back(c);
        }
    }
    return text;
}

} // namespace

std::string version_hash_from_bytes(std::string_view bytes)
{
    if (std::optional<std::string> text = decode_utf8(bytes))
        return normalise(*text);
    if (std::optional<std::string> text = decode_utf16le(bytes))
        return normalise(*text);
    return UNCONTROLLED_VERSION;
}

std::string read_version_hash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return UNCONTROLLED_VERSION;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return UNCONTROLLED_VERSION;
    return version_hash_from_bytes(std::string_view(bytes.constData(), bytes.size()));
}

} // namespace tandrel
