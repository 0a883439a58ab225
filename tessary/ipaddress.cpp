/*
 * Finds the address this host would send from by connecting a UDP socket toward a target and
 * reading back the socket's own name. get_local_addr chooses target and family, then filters what
 * _get_local_addr found. IPv6 results pass through expand_addr before the filters, because the
 * prefix lists spell loopback and unspecified addresses with all groups written out. Failed
 * lookups and probes give nullopt; a text whose family cannot be told throws AddressError.
 */
#include "tessary/ipaddress.h"

#include "tessary/error.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tessary {

namespace {

// Closes the probe socket on every way out of _get_local_addr.
class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) { }
    ~FdGuard()
    {
        // socket() gives -1 on failure, and then there is nothing to close.
        if (fd_ >= 0)
            ::close(fd_);
    }
    FdGuard(const FdGuard &) = delete;
    FdGuard &operator=(const FdGuard &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Frees the result of getaddrinfo on every return; list stays null until a lookup fills it.
class AddrInfoList {
public:
    ~AddrInfoList()
    {
        if (list)
            ::freeaddrinfo(list);
    }
    addrinfo *list = nullptr;
};

template <std::size_t N>
bool matches(const std::string &addr, const std::array<const char *, N> &prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const char *prefix) { return addr.rfind(prefix, 0) == 0; });
}

std::string quoted(const std::string &text) { return "'" + text + "'"; }

std::string address_text(const sockaddr_storage &name)
{
    char buffer[INET6_ADDRSTRLEN] = {};
    // inet_ntop wants the bare address bytes, which lie at different offsets in the two socket
    // address types.
    const void *raw = name.ss_family == AF_INET6
        ? static_cast<const void *>(&reinterpret_cast<const sockaddr_in6 &>(name).sin6_addr)
        : static_cast<const void *>(&reinterpret_cast<const sockaddr_in &>(name).sin_addr);
    if (!::inet_ntop(name.ss_family, raw, buffer, sizeof buffer))
        return {};
    return buffer;
}

} // namespace

// Looks only for the two characters and validates nothing: "host.example" counts as IPv4, while
// "localhost" and an empty text throw.
int detect_family(const std::string &addr)
{
    const bool has_dot = addr.find('.') != std::string::npos;
    const bool has_colon = addr.find(':') != std::string::npos;
    if (has_dot) {
        if (has_colon)
            throw AddressError("");
        return AF_INET;
    }
    if (has_colon)
        return AF_INET6;
    throw AddressError("invalid ipv4/6 address: " + quoted(addr));
}

std::string expand_addr(const std::string &addr)
{
    const int family = detect_family(addr);
    // Sized for IPv6; an IPv4 address fills just the first four bytes.
    unsigned char numeric[sizeof(in6_addr)];
    char canonical[INET6_ADDRSTRLEN] = {};
    // An embedded NUL would silently cut the text short for inet_pton.
    if (addr.find('\0') != std::string::npos || ::inet_pton(family, addr.c_str(), numeric) != 1
        || !::inet_ntop(family, numeric, canonical, sizeof canonical))
        throw AddressError("illegal IP address string passed to inet_pton");

    std::string text = canonical;
    const std::size_t gap = text.find("::");
    if (gap != std::string::npos) {
        // The colons present tell how many groups the gap hides. "fe80::1" has 2, so 8 - 2 = 6
        // zero groups go in, giving "fe80:0:0:0:0:0:0:1".
        const long colons = static_cast<long>(std::count(text.begin(), text.end(), ':'));
        std::string filler;
        for (long i = 0; i < 8 - colons; ++i)
            filler += ":0";
        filler += ':';
        text.replace(gap, 2, filler);
        // A gap at either end leaves a bare colon there. "::1" has become ":0:0:0:0:0:0:1" and
        // needs one more zero in front; "::" needs one at both ends.
        if (text.front() == ':')
            text.insert(text.begin(), '0');
        if (text.back() == ':')
            text.push_back('0');
    }
    return text;
}

std::optional<std::string> _get_local_addr(int family, const std::string &remote)
{
    addrinfo hints{};
    // Restricts the lookup to the probe socket's family, since its first result is passed to
    // connect on that socket.
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    AddrInfoList found;
    if (remote.find('\0') != std::string::npos
        || ::getaddrinfo(remote.c_str(), std::to_string(PROBE_PORT).c_str(), &hints, &found.list)
            != 0
        || !found.list)
        return std::nullopt;

    const FdGuard probe(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (probe.get() < 0)
        return std::nullopt;
    // A UDP connect only picks the route and the local address; no datagram leaves.
    if (::connect(probe.get(), found.list->ai_addr, found.list->ai_addrlen) != 0)
        return std::nullopt;
    sockaddr_storage name{};
    // getsockname reads the buffer's size from here, so it must be set before the call.
    socklen_t length = sizeof name;
    if (::getsockname(probe.get(), reinterpret_cast<sockaddr *>(&name), &length) != 0)
        return std::nullopt;
    return address_text(name);
}

std::optional<std::string> get_local_addr(const std::optional<std::string> &remote, bool ipv6)
{
    std::optional<std::string> local;
    if (remote && !remote->empty()) {
        const int family = detect_family(*remote);
        local = _get_local_addr(family, *remote);
        if (!local || local->empty())
            return std::nullopt;
        if (family == AF_INET6)
            local = expand_addr(*local);
        // Must come before the ignored prefixes, which also contain loopback and would turn this
        // answer into nullopt.
        if (matches(*local, _local_networks))
            return local;
    } else {
        if (ipv6) {
            local = _get_local_addr(AF_INET6, IPV6_PROBE_ADDRESS);
            if (local && !local->empty())
                local = expand_addr(*local);
        }
        // Reached with nothing when ipv6 is false or the IPv6 probe found no address; only then is
        // IPv4 tried.
        if (!local || local->empty()) {
            local = _get_local_addr(AF_INET, IPV4_PROBE_ADDRESS);
            if (!local || local->empty())
                return std::nullopt;
        }
    }
    if (matches(*local, _ignored_networks))
        return std::nullopt;
    return local;
}

} // namespace tessary
