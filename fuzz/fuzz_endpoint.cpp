// Endpoint texts: host, one colon, decimal port. The input is read as UTF-8 text and,
// when its length allows, also as UTF-16 code units (which reaches lone surrogates and
// every kind of Unicode blank). Each parse is compared with a plain restatement of the
// rules.

#include "fuzz_check.h"
#include "tessary/endpoint.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Blanks around it, one optional sign, then ASCII digits only; values beyond the range of
// long long are held at its limits.
std::optional<long long> expected_port(const QString &piece)
{
    const QString trimmed = piece.trimmed();
    int i = 0;
    if (i < trimmed.size()
        && (trimmed.at(i) == QLatin1Char('+') || trimmed.at(i) == QLatin1Char('-')))
        ++i;
    if (i == trimmed.size())
        return std::nullopt;
    for (int k = i; k < trimmed.size(); ++k) {
        if (trimmed.at(k) < QLatin1Char('0') || trimmed.at(k) > QLatin1Char('9'))
            return std::nullopt;
    }
    const QByteArray ascii = trimmed.toLatin1();
    return std::strtoll(ascii.constData(), nullptr, 10); // saturates on overflow
}

void check(const QString &text)
{
    const tessary::Endpoint endpoint = tessary::parse_endpoint(text);
    FUZZ_CHECK(endpoint.host.has_value() == endpoint.port.has_value());
    FUZZ_CHECK(tessary::usable(endpoint)
               == (endpoint.host && !endpoint.host->empty() && *endpoint.port != 0));

    if (text.count(QLatin1Char(':')) != 1) {
        FUZZ_CHECK(!endpoint.host);
        return;
    }
    const int colon = text.indexOf(QLatin1Char(':'));
    const std::optional<long long> port = expected_port(text.mid(colon + 1));
    if (!port) {
        FUZZ_CHECK(!endpoint.host);
        return;
    }
    FUZZ_CHECK(endpoint.host == text.left(colon).toStdString());
    FUZZ_CHECK(endpoint.port == port);

    // The host with the port written plainly parses back to the same values. (Built from
    // the text's own host: a trip through UTF-8 would lose a leading byte-order mark.)
    const QString rebuilt = text.left(colon) + QLatin1Char(':') + QString::number(*endpoint.port);
    const tessary::Endpoint again = tessary::parse_endpoint(rebuilt);
    FUZZ_CHECK(again.host == endpoint.host && again.port == endpoint.port);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const tessary::Endpoint absent = tessary::parse_endpoint(std::nullopt);
    FUZZ_CHECK(!absent.host && !absent.port && !tessary::usable(absent));

    check(QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size)));
    if (size > 0 && size % 2 == 0) {
        // The code units exactly as given: no byte-order mark is taken away or acted on.
        std::vector<QChar> units(size / 2);
        std::memcpy(static_cast<void *>(units.data()), data, size);
        check(QString(units.data(), static_cast<int>(units.size())));
    }
    return 0;
}
