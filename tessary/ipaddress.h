#pragma once

#include <array>
#include <optional>
#include <string>

namespace tessary {

// Loopback prefixes: a route toward one of these is the host talking to itself.
inline constexpr std::array<const char *, 2> _local_networks = {"127.", "0:0:0:0:0:0:0:1"};

// Prefixes of addresses that are no LAN address (loopback, unspecified, link-local).
inline constexpr std::array<const char *, 6> _ignored_networks = {
    "127.", "0:0:0:0:0:0:0:1", "0.", "0:0:0:0:0:0:0:0", "169.254.", "fe80:"};

// Documentation addresses: the probes connect a UDP socket toward them, which sends nothing.
inline constexpr const char *IPV6_PROBE_ADDRESS = "2001:db8::1234";
inline constexpr const char *IPV4_PROBE_ADDRESS = "192.0.2.123";
inline constexpr int PROBE_PORT = 9;

// AF_INET for a text with a dot, AF_INET6 for one with a colon. Throws AddressError with an
// empty message when it holds both, and "invalid ipv4/6 address: 'x'" when it holds neither.
int detect_family(const std::string &addr);

// The address in the platform's canonical form; an IPv6 address with every one of its eight
// groups written out ("::1" -> "0:0:0:0:0:0:0:1"). Throws AddressError when the platform's
// conversion refuses the text.
std::string expand_addr(const std::string &addr);

// The local address from which this host would send toward remote (address or host name),
// or nothing when the platform finds none. Sends nothing.
std::optional<std::string> _get_local_addr(int family, const std::string &remote);

// This host's LAN address: toward remote when one is given (a loopback remote gives the
// loopback address), otherwise toward the public internet, IPv6 first unless ipv6 is false.
// Nothing when no usable address is found.
std::optional<std::string> get_local_addr(const std::optional<std::string> &remote = std::nullopt,
                                          bool ipv6 = true);

} // namespace tessary
