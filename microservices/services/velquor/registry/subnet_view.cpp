/*
 * Answers membership by exact byte comparison and tallies peers per subnet in one pass over the
 * table. The records and ids it handles are pointers and views into the table, so the lock must be
 * held while they are used.
 */
#include "registry/subnet_view.h"

#include <algorithm>


namespace velquor {

bool inSubnet(const Peer& peer, std::string_view subnet) {
  if (!peer.SubnetIDs) return false;
  return std::find(peer.SubnetIDs->begin(), peer.SubnetIDs->end(), subnet) != peer.SubnetIDs->end();
}

std::vector<const TableRecord*> keepSubnet(std::vector<const TableRecord*> records,
                                           std::string_view subnet) {
  std::erase_if(records, [&](const TableRecord* record) { return !inSubnet(*record, subnet); });
  return records;
}

SubnetCounts countSubnets(const PeerTable& peers) {
  SubnetCounts counts;
  std::vector<std::string_view> ids;
  for (const auto& [key, peer] : peers) {
    if (!peer.SubnetIDs) continue;
    ids.assign(peer.SubnetIDs->begin(), peer.SubnetIDs->end());
    // Sorting brings repeated ids together for unique(), so a peer counts once per subnet.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (std::string_view id : ids) {
      // Searching by view means a string is built only for a subnet's first peer.
      auto entry = counts.find(id);
      if (entry == counts.end()) entry = counts.emplace(std::string(id), SubnetCount{}).first;
      SubnetCount& count = entry->second;
      ++count.total;
      if (peer.Connected) ++count.connected;
      if (peer.IsValidator) ++count.validators;
    }
  }
  return counts;
}

}  // namespace velquor
