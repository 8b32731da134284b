#pragma once
// SlotLayout: which primary serves each hash slot of a Redis Cluster, read from a node's answer to
// CLUSTER SHARDS (or, from servers older than 7.0, CLUSTER SLOTS). Plain value type; the parsers
// are pure functions, safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "redis/cluster_slot.h"
#include "redis/reply.h"

namespace redis {

struct SlotLayout {
  // The primaries that serve at least one slot, each "host:port", in the order the node listed them.
  std::vector<std::string> primaries;
  // For each slot, its primary's index in `primaries`, or -1 when no primary serves it.
  std::vector<int16_t> owner = std::vector<int16_t>(kClusterSlots, -1);

  // Slots that no primary serves.
  int uncoveredSlots() const;
};

// Reads a CLUSTER SHARDS reply (RESP3 maps or RESP2 arrays of names and values). Each shard's
// primary is its node whose role is "master", preferring one whose health is "online"; its address
// is the node's endpoint (its ip when the endpoint is empty or "?") and its port ("tls-port" when
// `tls`); a node whose host is no host name or IP address (see host_port.h) is passed over. A
// shard without a primary leaves its slots uncovered.
base::Result<SlotLayout> parseClusterShards(const Reply& reply, bool tls);

// Reads a CLUSTER SLOTS reply: ranges of [first, last, primary, replicas...], each node
// [host, port, ...]. An empty host means the node that answered, `answeredBy` ("host:port"); a
// range whose host is unknown ("?") or no host name or IP address stays uncovered.
base::Result<SlotLayout> parseClusterSlots(const Reply& reply, std::string_view answeredBy);

}  // namespace redis
