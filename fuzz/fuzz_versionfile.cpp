// The version-file reader. Whatever the bytes, the hash is ASCII without carriage
// returns, and it is the ASCII characters of the first encoding that fits (UTF-8 as Qt's
// decoder judges it, then UTF-16 LE), line ends turned into line feeds, or the fallback
// text when neither fits.

#include "fuzz_check.h"
#include "shell/versionfile.h"

#include <QTextCodec>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Stands for a character outside ASCII: it keeps a CR and a following LF apart.
constexpr char OTHER = '\x80';

// CR LF and a lone CR become LF; then the stand-ins for other characters go.
std::string with_line_feeds(const std::string &text)
{
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            result.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (text[i] != OTHER) {
            result.push_back(text[i]);
        }
    }
    return result;
}

bool valid_utf8(std::string_view bytes)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.data(), static_cast<int>(bytes.size()),
                                                 &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// In valid UTF-8 every byte below 0x80 is a character of its own, and every other byte
// belongs to a character outside ASCII.
std::string ascii_bytes(std::string_view bytes)
{
    std::string text;
    for (const char c : bytes)
        text.push_back(static_cast<unsigned char>(c) < 0x80 ? c : OTHER);
    return text;
}

// Valid UTF-16 LE: every high surrogate followed by a low one, no low one on its own.
bool valid_utf16le(std::string_view bytes)
{
    bool expect_low = false;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto high_byte = static_cast<unsigned char>(bytes[i + 1]);
        const bool high = high_byte >= 0xD8 && high_byte <= 0xDB;
        const bool low = high_byte >= 0xDC && high_byte <= 0xDF;
        if (low != expect_low)
            return false;
        expect_low = high;
    }
    return !expect_low;
}

// The code units of UTF-16 LE, those outside ASCII as stand-ins.
std::string ascii_units(std::string_view bytes)
{
    std::string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const bool ascii = static_cast<unsigned char>(bytes[i]) < 0x80 && bytes[i + 1] == '\0';
        text.push_back(ascii ? bytes[i] : OTHER);
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const std::string hash = tandrel::version_hash_from_bytes(bytes);

    for (const char c : hash)
        FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80 && c != '\r');

    if (valid_utf8(bytes)) {
        FUZZ_CHECK(hash == with_line_feeds(ascii_bytes(bytes)));
    } else if (size % 2 != 0) {
        FUZZ_CHECK(hash == tandrel::UNCONTROLLED_VERSION);
    } else if (valid_utf16le(bytes)) {
        FUZZ_CHECK(hash == with_line_feeds(ascii_units(bytes)));
    } else {
        FUZZ_CHECK(hash == tandrel::UNCONTROLLED_VERSION);
    }
    return 0;
}
