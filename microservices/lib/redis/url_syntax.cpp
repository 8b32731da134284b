/*
 * Scans the raw URL text in passes of rising structure: control characters, then characters
 * outside the URI set, then percent escapes, then the port of each host, and returns the first
 * fault found. The port pass takes its hosts from hostList and hands them one at a time to
 * checkPort. Faults tied to a piece of the URL go through faultIn, which decides by the position
 * of the piece whether it may be quoted, so that piece must be a view into the URL itself and not
 * a copy.
 */
#include "redis/url_syntax.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "redis/url_option_text.h"

namespace redis::urlparse {
namespace {

// An empty text counts as digits, so "h:" passes checkPort as a host with an empty port.
bool isDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The characters a URI may hold (RFC 3986): unreserved, reserved and "%".
bool isUriCharacter(unsigned char c) {
  return std::isalnum(c) != 0 ||
         std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) !=
             std::string_view::npos;
}

// The port of one "host[:port]" (an IPv6 host in brackets) must be digits.
std::optional<base::Error> checkPort(const UserInfoSpan& secret, std::string_view url,
                                     std::string_view hostPort) {
  size_t colon;
  if (!hostPort.empty() && hostPort[0] == '[') {
    size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return syntaxError(secret, url, "missing ']' in host");
    std::string_view rest = hostPort.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') {
      return faultIn(secret, url, rest, fmt::format("invalid port {} after host", quote(rest)));
    }
    // In "[::1]:7000" the bracket closes at offset 4 and the colon is taken at 5, so the colons
    // inside the address are not mistaken for the start of a port.
    colon = rest.empty() ? std::string_view::npos : close + 1;
  } else {
    colon = hostPort.rfind(':');
  }
  if (colon != std::string_view::npos && !isDigits(hostPort.substr(colon + 1))) {
    std::string_view port = hostPort.substr(colon);
    return faultIn(secret, url, port, fmt::format("invalid port {} after host", quote(port)));
  }
  return std::nullopt;
}

}  // namespace

std::string_view hostList(std::string_view url) {
  size_t start = url.find("://");
  if (start == std::string_view::npos) return {};
  start += 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view hosts = url.substr(start, end - start);
  if (size_t at = hosts.rfind('@'); at != std::string_view::npos) hosts.remove_prefix(at + 1);
  return hosts;
}

base::Error invalidCharacter(const UserInfoSpan& secret, std::string_view url, size_t at) {
  return faultIn(secret, url, url.substr(at, 1),
                 fmt::format("malformed URL (invalid character {})", quote(url.substr(at, 1))));
}

std::optional<base::Error> checkSyntax(const UserInfoSpan& secret, std::string_view url,
                                       bool multiHost) {
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7F) {
      return syntaxError(secret, url, "net/url: invalid control character in URL");
    }
  }
  for (size_t i = 0; i < url.size(); ++i) {
    if (!isUriCharacter(static_cast<unsigned char>(url[i]))) {
      return invalidCharacter(secret, url, i);
    }
  }
  if (auto malformed = base::text::findMalformedEscape(url)) {
    std::string_view escape = url.substr(malformed->offset, 3);
    return faultIn(secret, url, escape, fmt::format("invalid URL escape {}", quote(escape)));
  }
  std::string_view hosts = hostList(url);
  if (hosts.data() == nullptr) return std::nullopt;
  size_t hostCount = 0;
  while (!hosts.empty() || hostCount == 0) {
    ++hostCount;
    std::string_view hostPort = hosts;
    if (multiHost) {
      size_t comma = std::min(hosts.find(','), hosts.size());
      hostPort = hosts.substr(0, comma);
      // The last host has no comma after it; the clamp keeps the removal within the view.
      hosts.remove_prefix(std::min(comma + 1, hosts.size()));
    } else {
      hosts = {};
    }
    if (auto fault = checkPort(secret, url, hostPort)) return fault;
  }
  return std::nullopt;
}

}  // namespace redis::urlparse
