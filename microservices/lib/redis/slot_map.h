#pragma once
// SlotMap: which node serves each hash slot of a Redis Cluster (see cluster_slot.h), one version of
// it, as a client learnt it: the nodes' addresses ("host:port") and, per slot, the index of its
// primary. `nodes` may hold nodes that serve no slot (an ASK target). Plain value type, shared as
// an immutable snapshot.

#include <cstdint>
#include <string>
#include <vector>

namespace redis {

struct SlotMap {
  std::vector<std::string> nodes;
  std::vector<int16_t> owner;  // for each slot its index in `nodes`, or -1 when unserved

  // The address of the node serving `slot`, or null.
  const std::string* ownerOf(int slot) const {
    return owner[slot] < 0 ? nullptr : &nodes[owner[slot]];
  }
  // The nodes that serve at least one slot, in map order.
  std::vector<std::string> primaries() const;
};

}  // namespace redis
