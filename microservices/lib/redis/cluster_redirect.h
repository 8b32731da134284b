#pragma once
// What a Redis Cluster node means by an error reply: the key's slot lives elsewhere for good
// (MOVED), for this one command during a slot migration (ASK), or the cluster cannot serve it right
// now (CLUSTERDOWN, TRYAGAIN). Pure functions over the reply's text, safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace redis {

enum class ClusterError {
  moved,    // "MOVED <slot> <host:port>": the slot's owner is that node; the slot map is stale
  ask,      // "ASK <slot> <host:port>": send ASKING and then the command to that node, once
  retry,    // "CLUSTERDOWN ..." or "TRYAGAIN ...": the same command may succeed after a pause
  other,    // anything else: the command's own error
};

struct ClusterErrorInfo {
  ClusterError kind = ClusterError::other;
  int slot = -1;            // moved and ask
  std::string address;      // moved and ask: "host:port", an IPv6 host in brackets
};

// Reads an error reply's text. A MOVED or ASK whose slot or address does not parse (a host that is
// no host name or IP address, see host_port.h) is `other`.
ClusterErrorInfo classifyClusterError(std::string_view error);

// "host:port" for a node, the host put in brackets when it contains ":".
std::string nodeAddress(std::string_view host, int port);

}  // namespace redis
