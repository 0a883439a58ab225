/*
 * Turns "host:port" text into an Endpoint and tells whether one can be used. Parsing never throws
 * over bad text: it leaves host and port empty and keeps the text, and usable() then says no.
 */
#include "tessary/endpoint.h"

#include <QStringList>

#include <limits>

namespace tessary {

namespace {

// A decimal integer with optional blanks around it and an optional leading sign.
std::optional<long long> parse_decimal(const QString &text)
{
    int begin = 0;
    int end = text.size();
    while (begin < end && text.at(begin).isSpace())
        ++begin;
    while (end > begin && text.at(end - 1).isSpace())
        --end;

    bool negative = false;
    if (begin < end && (text.at(begin) == QLatin1Char('+') || text.at(begin) == QLatin1Char('-'))) {
        negative = text.at(begin) == QLatin1Char('-');
        ++begin;
    }
    // Blank text or a lone sign is no number.
    if (begin == end)
        return std::nullopt;

    // Accumulate towards the sign so that the most negative value fits; saturate beyond.
    constexpr long long lowest = std::numeric_limits<long long>::min();
    constexpr long long highest = std::numeric_limits<long long>::max();
    long long value = 0;
    bool saturated = false;
    for (int i = begin; i < end; ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        // The remaining characters are still checked, so a huge number followed by a letter is
        // refused.
        if (saturated)
            continue;
        const int digit = c.unicode() - '0';
        if (negative) {
            // Tests before multiplying, as signed overflow is undefined. At -922337203685477580 a
            // further 8 just fits, while a 9 saturates.
            if (value < (lowest + digit) / 10) {
                value = lowest;
                saturated = true;
                continue;
            }
            value = value * 10 - digit;
        } else {
            if (value > (highest - digit) / 10) {
                value = highest;
                saturated = true;
                continue;
            }
            value = value * 10 + digit;
        }
    }
    return value;
}

} // namespace

Endpoint parse_endpoint(const std::optional<QString> &text)
{
    if (!text)
        return {};
    const QStringList pieces = text->split(QLatin1Char(':'));
    const std::optional<long long> port =
        pieces.size() == 2 ? parse_decimal(pieces.at(1)) : std::nullopt;
    if (!port)
        return Endpoint{std::nullopt, std::nullopt, text};
    return Endpoint{pieces.at(0).toStdString(), port, text};
}

bool usable(const Endpoint &endpoint)
{
    // Negative or too large ports pass here; only 0 is refused.
    return endpoint.host && !endpoint.host->empty() && endpoint.port && *endpoint.port != 0;
}

} // namespace tessary
