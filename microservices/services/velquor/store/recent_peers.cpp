/*
 * Kept peers sit in a multimap ordered by moment, and an index finds them by id. The index keys
 * are views into the multimap's own nodes, so an index entry must go before the node it points to.
 */
#include "store/recent_peers.h"

namespace velquor {

void RecentPeers::offer(Peer peer) {
  const Moment moment{peer.LastSeen.seconds, peer.LastSeen.nanos};
  if (auto kept = byId_.find(peer.ID); kept != byId_.end()) {
    if (moment > kept->second->first) {
      const ByMoment::iterator older = kept->second;
      byId_.erase(kept);  // before its key, a view of the older copy's id, goes
      byMoment_.erase(older);
      auto placed = byMoment_.emplace(moment, std::move(peer));
      byId_.emplace(placed->second.ID, placed);
    }
    return;
  }
  if (byMoment_.size() >= room_) {
    ++leftOut_;
    // Either way one peer is lost, the offered or the oldest, hence the single count above. With
    // no room the map is empty, so begin() must not be read.
    if (room_ == 0 || !(moment > byMoment_.begin()->first)) return;
    byId_.erase(byMoment_.begin()->second.ID);
    byMoment_.erase(byMoment_.begin());
  }
  auto placed = byMoment_.emplace(moment, std::move(peer));
  byId_.emplace(placed->second.ID, placed);
}

std::vector<Peer> RecentPeers::take() && {
  std::vector<Peer> out;
  out.reserve(byMoment_.size());
  for (auto it = byMoment_.rbegin(); it != byMoment_.rend(); ++it) out.push_back(std::move(it->second));
  byId_.clear();
  byMoment_.clear();
  return out;
}

}  // namespace velquor
