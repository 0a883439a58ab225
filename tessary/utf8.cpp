#include "tessary/utf8.h"

#include "tessary/error.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

namespace tessary {

namespace {

struct Lead {
    int length;         // bytes in the sequence; 0 for a byte that cannot start one
    unsigned char low;  // allowed range of the second byte (excludes overlongs,
    unsigned char high; // surrogates and code points above U+10FFFF)
};

Lead lead_of(unsigned char byte)
{
    if (byte < 0x80)
        return {1, 0, 0};
    if (byte >= 0xC2 && byte <= 0xDF)
        return {2, 0x80, 0xBF};
    if (byte == 0xE0)
        return {3, 0xA0, 0xBF};
    if (byte == 0xED)
        return {3, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF)
        return {3, 0x80, 0xBF};
    if (byte == 0xF0)
        return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3)
        return {4, 0x80, 0xBF};
    if (byte == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// Where bytes stop being well-formed: the bytes [start, end) and why.
struct Flaw {
    int start;
    int end;
    const char *reason;
};

// Where the first byte at or after at is that is not ASCII, or size: eight at a time, since
// most of what a device sends is.
int skip_ascii(const char *data, int at, int size)
{
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
    while (at + 8 <= size) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + at, sizeof word);
        if (word & HIGH_BITS)
            break;
        at += 8;
    }
    while (at < size && static_cast<unsigned char>(data[at]) < 0x80)
        ++at;
    return at;
}

std::optional<Flaw> first_flaw(const QByteArray &bytes)
{
    const int size = bytes.size();
    for (int at = 0; at < size;) {
        at = skip_ascii(bytes.constData(), at, size);
        if (at >= size)
            break;
        const Lead lead = lead_of(static_cast<unsigned char>(bytes[at]));
        if (lead.length == 0)
            return Flaw{at, at + 1, "invalid start byte"};
        for (int k = 1; k < lead.length; ++k) {
            if (at + k >= size)
                return Flaw{at, size, "unexpected end of data"};
            const auto next = static_cast<unsigned char>(bytes[at + k]);
            const unsigned char low = k == 1 ? lead.low : 0x80;
            const unsigned char high = k == 1 ? lead.high : 0xBF;
            if (next < low || next > high)
                return Flaw{at, at + k, "invalid continuation byte"};
        }
        at += lead.length;
    }
    return std::nullopt;
}

QString flaw_text(const QByteArray &bytes, const Flaw &flaw)
{
    char text[160];
    if (flaw.end - flaw.start == 1)
        std::snprintf(text, sizeof text,
                      "'utf-8' codec can't decode byte 0x%02x in position %d: %s",
                      static_cast<unsigned char>(bytes[flaw.start]), flaw.start, flaw.reason);
    else
        std::snprintf(text, sizeof text, "'utf-8' codec can't decode bytes in position %d-%d: %s",
                      flaw.start, flaw.end - 1, flaw.reason);
    return QString::fromLatin1(text);
}

} // namespace

QString decode_utf8_strict(const QByteArray &bytes)
{
    if (const std::optional<Flaw> flaw = first_flaw(bytes))
        throw DecodeError(flaw_text(bytes, *flaw).toStdString());
    // The length is explicit: the QByteArray overload would stop at the first NUL byte.
    return QString::fromUtf8(bytes.constData(), bytes.size());
}

std::optional<QString> decode_utf8(const QByteArray &bytes, QString *why)
{
    if (const std::optional<Flaw> flaw = first_flaw(bytes)) {
        if (why)
            *why = flaw_text(bytes, *flaw);
        return std::nullopt;
    }
    return QString::fromUtf8(bytes.constData(), bytes.size());
}

int utf8_sequence_at(const QByteArray &bytes, int at, char32_t *code)
{
    const auto first = static_cast<unsigned char>(bytes[at]);
    const Lead lead = lead_of(first);
    if (lead.length == 0 || at + lead.length > bytes.size())
        return 0;
    static constexpr unsigned char LEAD_BITS[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t value = first & LEAD_BITS[lead.length];
    for (int k = 1; k < lead.length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[at + k]);
        const unsigned char low = k == 1 ? lead.low : 0x80;
        const unsigned char high = k == 1 ? lead.high : 0xBF;
        if (next < low || next > high)
            return 0;
        value = value << 6 | (next & 0x3F);
    }
    *code = value;
    return lead.length;
}

int complete_utf8_prefix(const QByteArray &bytes)
{
    const int size = bytes.size();
    for (int back = 1; back <= 4 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: the lead is further back
        return lead_of(byte).length > back ? size - back : size;
    }
    return size;
}

} // namespace tessary
