#pragma once
// Checks on a server's address as another server names it (a sentinel's answer or announcement, a
// cluster node's endpoint, a MOVED or ASK reply): the host must be a host name or an IP address
// and the port a number in range, so that nothing else is dialled, switched to or logged as an
// address. Pure functions, safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace redis {

// Whether `host` is an IPv4 or IPv6 address (without brackets) or a host name: labels of letters,
// digits, "-" and "_", each 1 to 63 bytes, joined by dots, 253 bytes in all (one final dot allowed).
bool isHostOrAddress(std::string_view host);

// The port that `text` names: 1 to 65535 in decimal digits, no sign, no spaces.
std::optional<int> portNumber(std::string_view text);

// "host:port", the host in brackets when it holds ":", when both hold up.
std::optional<std::string> checkedAddress(std::string_view host, std::string_view port);

}  // namespace redis
