/*
 * Decides whether a host and a port are well formed, by their text alone: no name is looked up.
 * checkedAddress() joins the two only after isHostOrAddress() and portNumber() have both accepted
 * their part.
 */
#include "redis/host_port.h"

#include <arpa/inet.h>

#include <charconv>

#include "redis/options.h"

namespace redis {
namespace {

bool isAddressLiteral(std::string_view host) {
  // inet_pton reads up to a NUL byte: "127.0.0.1\0junk" would pass for 127.0.0.1.
  if (host.empty() || host.size() >= INET6_ADDRSTRLEN) return false;
  if (host.find('\0') != std::string_view::npos) return false;
  char text[INET6_ADDRSTRLEN];
  host.copy(text, host.size());
  text[host.size()] = '\0';
  // Sized for IPv6, the larger of the two results inet_pton may write here.
  unsigned char binary[sizeof(in6_addr)];
  return inet_pton(AF_INET, text, binary) == 1 || inet_pton(AF_INET6, text, binary) == 1;
}

bool isHostName(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '-' || c == '_';
    if (!allowed || ++label > 63) return false;
  }
  // Zero here means a dot still ends the name after one was removed, as in "a..".
  return label > 0;
}

}  // namespace

bool isHostOrAddress(std::string_view host) { return isAddressLiteral(host) || isHostName(host); }

std::optional<int> portNumber(std::string_view text) {
  // from_chars would take a minus sign, hence the test of the first character; the length limit
  // also refuses zero padding such as "000080".
  if (text.empty() || text.size() > 5 || text[0] < '0' || text[0] > '9') return std::nullopt;
  int port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // Comparing end catches trailing bytes, as in "80\n", where from_chars stops early without an
  // error.
  if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

std::optional<std::string> checkedAddress(std::string_view host, std::string_view port) {
  if (!isHostOrAddress(host) || !portNumber(port)) return std::nullopt;
  return joinHostPort(std::string(host), port);
}

}  // namespace redis
