/*
 * Decides from an error's text whether a command belongs on another node, may be repeated, or has
 * simply failed. classifyClusterError() goes by the prefix and sets a redirection's kind only once
 * readTarget() has accepted slot and address, so a bad target leaves the defaults untouched.
 * nodeAddress() is shared with the layout parsers, which gives a node the same spelling in a
 * redirection and in the slot map.
 */
#include "redis/cluster_redirect.h"

#include <charconv>

#include "redis/cluster_slot.h"
#include "redis/host_port.h"

namespace redis {
namespace {

// "<slot> <host:port>" after the MOVED or ASK word.
bool readTarget(std::string_view rest, ClusterErrorInfo& info) {
  size_t space = rest.find(' ');
  if (space == std::string_view::npos) return false;
  std::string_view slot = rest.substr(0, space);
  std::string_view address = rest.substr(space + 1);
  int value = -1;
  auto [end, error] = std::from_chars(slot.data(), slot.data() + slot.size(), value);
  // from_chars stops at the first character that is no digit, so `end` must have reached the end;
  // otherwise "12x" would pass as 12.
  if (error != std::errc() || end != slot.data() + slot.size() || value < 0 || value >= kClusterSlots) {
    return false;
  }
  // The last colon, since an IPv6 host has its own: "::1:7000" splits into "::1" and "7000".
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == address.size() ||
      address.find(' ') != std::string_view::npos) {
    return false;
  }
  std::string_view port = address.substr(colon + 1);
  int portValue = 0;
  auto [portEnd, portError] = std::from_chars(port.data(), port.data() + port.size(), portValue);
  if (portError != std::errc() || portEnd != port.data() + port.size() || portValue <= 0 || portValue > 65535) {
    return false;
  }
  std::string_view host = address.substr(0, colon);
  // Redis names an IPv6 node without brackets ("MOVED 1 ::1:7000"); the address form wants them.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (!isHostOrAddress(host)) return false;
  info.slot = value;
  info.address = nodeAddress(host, portValue);
  return true;
}

}  // namespace

ClusterErrorInfo classifyClusterError(std::string_view error) {
  ClusterErrorInfo info;
  if (error.starts_with("MOVED ")) {
    if (readTarget(error.substr(6), info)) info.kind = ClusterError::moved;
  } else if (error.starts_with("ASK ")) {
    if (readTarget(error.substr(4), info)) info.kind = ClusterError::ask;
  } else if (error.starts_with("CLUSTERDOWN ") || error.starts_with("TRYAGAIN ")) {
    info.kind = ClusterError::retry;
  }
  return info;
}

std::string nodeAddress(std::string_view host, int port) {
  std::string address;
  if (host.find(':') != std::string_view::npos) {
    address.append("[").append(host).append("]");
  } else {
    address.append(host);
  }
  return address.append(":").append(std::to_string(port));
}

}  // namespace redis
