#pragma once
// The table seen per subnet: whether a peer takes part in a subnet, and how many peers each subnet
// has. A peer takes part in a subnet when its subnet list holds exactly that id (byte for byte);
// a peer that lists an id twice counts once. Plain functions over the table; the caller holds the
// table lock.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "registry/peer.h"
#include "registry/peer_table.h"

namespace velquor {

// Whether `peer`'s subnet list holds `subnet`.
bool inSubnet(const Peer& peer, std::string_view subnet);

// Keeps, in order, the records that take part in `subnet`.
std::vector<const TableRecord*> keepSubnet(std::vector<const TableRecord*> records,
                                           std::string_view subnet);

// The peers of one subnet: all of them, the connected ones and the validators.
struct SubnetCount {
  int64_t connected = 0;
  int64_t total = 0;
  int64_t validators = 0;
  friend bool operator==(const SubnetCount&, const SubnetCount&) = default;
};

// The counts of every subnet that some peer lists, in ascending byte order of the ids.
using SubnetCounts = std::map<std::string, SubnetCount, std::less<>>;
SubnetCounts countSubnets(const PeerTable& peers);

}  // namespace velquor
