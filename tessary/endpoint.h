#pragma once

#include <QString>

#include <optional>
#include <string>

namespace tessary {

// A host and a port taken from an endpoint text such as "192.168.1.100:8000".
// Either both are present or both are absent; the host may be empty.
struct Endpoint {
    std::optional<std::string> host;
    std::optional<long long> port;
    // The text it was read from, as given; null when there was none.
    std::optional<QString> text;
};

// Splits an endpoint text at its colons. Anything but exactly one colon followed by a
// decimal integer gives an endpoint without host and port. The integer may have blanks
// around it and a leading sign; ASCII digits only, no digit-group underscores. Ports out
// of range are kept (saturated at the limits of long long) for the socket layer to refuse.
Endpoint parse_endpoint(const std::optional<QString> &text);

// A host that is present and not empty, and a port that is present and not zero.
bool usable(const Endpoint &endpoint);

} // namespace tessary
