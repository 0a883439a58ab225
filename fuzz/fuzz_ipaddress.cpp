// Address texts: detect_family and expand_addr. A refusal (tessary::Error) is an expected
// result; its message and whether it happens at all are checked against the rules. Every
// expansion must name the same address as the input, in the expanded form, and expanding
// it again must change nothing.

#include "fuzz_check.h"
#include "tessary/error.h"
#include "tessary/ipaddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> pieces(1);
    for (const char c : text) {
        if (c == separator)
            pieces.emplace_back();
        else
            pieces.back().push_back(c);
    }
    return pieces;
}

// One group of the expanded form: 1 to 4 lowercase hex digits, no leading zero.
bool is_group(const std::string &piece, unsigned expected_value)
{
    if (piece.empty() || piece.size() > 4 || (piece.size() > 1 && piece[0] == '0'))
        return false;
    unsigned value = 0;
    for (const char c : piece) {
        if (c >= '0' && c <= '9')
            value = value * 16 + static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + static_cast<unsigned>(c - 'a' + 10);
        else
            return false;
    }
    return value == expected_value;
}

unsigned word(const unsigned char *numeric, int index)
{
    return static_cast<unsigned>(numeric[2 * index]) << 8 | numeric[2 * index + 1];
}

void check_family(const std::string &addr, bool has_dot, bool has_colon)
{
    try {
        const int family = tessary::detect_family(addr);
        FUZZ_CHECK(has_dot != has_colon);
        FUZZ_CHECK(family == (has_dot ? AF_INET : AF_INET6));
    } catch (const tessary::Error &refusal) {
        const std::string message = refusal.what();
        if (has_dot && has_colon)
            FUZZ_CHECK(message.empty());
        else // what() ends at the first NUL that the text may hold
            FUZZ_CHECK(!has_dot && !has_colon
                       && message
                           == std::string(("invalid ipv4/6 address: '" + addr + "'").c_str()));
    }
}

void check_ipv6_expansion(const std::string &result, const unsigned char *numeric)
{
    const std::vector<std::string> pieces = split(result, ':');
    if (result.find('.') != std::string::npos) {
        // The platform writes IPv4-compatible and IPv4-mapped addresses with a dotted
        // tail; how that tail is expanded is not fixed. Still: zero groups before it (the
        // last one ffff for a mapped address), and the tail names the last four bytes.
        char tail[INET_ADDRSTRLEN] = {};
        FUZZ_CHECK(::inet_ntop(AF_INET, numeric + 12, tail, sizeof tail));
        FUZZ_CHECK(pieces.back() == tail);
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
            FUZZ_CHECK(pieces[i] == "0" || (pieces[i] == "ffff" && i + 2 == pieces.size()));
        return;
    }
    FUZZ_CHECK(pieces.size() == 8);
    for (int i = 0; i < 8; ++i)
        FUZZ_CHECK(is_group(pieces[static_cast<std::size_t>(i)], word(numeric, i)));
    FUZZ_CHECK(tessary::detect_family(result) == AF_INET6);
    FUZZ_CHECK(tessary::expand_addr(result) == result);
}

void check_expansion(const std::string &addr, bool has_dot, bool has_colon)
{
    const int family = has_dot == has_colon ? -1 : has_dot ? AF_INET : AF_INET6;
    unsigned char numeric[sizeof(in6_addr)] = {};
    const bool converts = family != -1 && addr.find('\0') == std::string::npos
        && ::inet_pton(family, addr.c_str(), numeric) == 1;

    std::string result;
    try {
        result = tessary::expand_addr(addr);
    } catch (const tessary::Error &) {
        FUZZ_CHECK(!converts);
        return;
    }
    FUZZ_CHECK(converts);
    if (family == AF_INET) {
        char canonical[INET_ADDRSTRLEN] = {};
        FUZZ_CHECK(::inet_ntop(AF_INET, numeric, canonical, sizeof canonical));
        FUZZ_CHECK(result == canonical);
        FUZZ_CHECK(tessary::expand_addr(result) == result);
    } else {
        check_ipv6_expansion(result, numeric);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string addr(reinterpret_cast<const char *>(data), size);
    const bool has_dot = addr.find('.') != std::string::npos;
    const bool has_colon = addr.find(':') != std::string::npos;
    check_family(addr, has_dot, has_colon);
    check_expansion(addr, has_dot, has_colon);
    return 0;
}
