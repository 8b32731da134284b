#include "registry/subnet_view.h"

#include <algorithm>

#include "json/writer.h"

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

std::map<std::string, SubnetCount, std::less<>> countSubnets(const PeerTable& peers) {
  std::map<std::string, SubnetCount, std::less<>> counts;
  std::vector<std::string_view> ids;
  for (const auto& [key, peer] : peers) {
    if (!peer.SubnetIDs) continue;
    ids.assign(peer.SubnetIDs->begin(), peer.SubnetIDs->end());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (std::string_view id : ids) {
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

std::string subnetsJson(const std::map<std::string, SubnetCount, std::less<>>& counts) {
  std::string out;
  json::Writer writer(out);
  writer.beginObject();
  for (const auto& [id, count] : counts) {
    writer.key(id);
    writer.beginObject();
    writer.key("connected");
    writer.integer(count.connected);
    writer.key("total");
    writer.integer(count.total);
    writer.key("validators");
    writer.integer(count.validators);
    writer.endObject();
  }
  writer.endObject();
  out.push_back('\n');
  return out;
}

}  // namespace velquor
