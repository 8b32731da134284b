#pragma once
// RecentPeers: the most recently seen of the peers offered to it, never holding more than its room
// at any moment, so that reading back any number of stored copies costs memory for at most that
// many. A peer offered again (SCAN may return a key twice) keeps the more recently seen of its two
// copies and counts once. The others are counted as left out. Not thread-safe: one reader fills it.

#include <cstdint>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "registry/peer.h"

namespace velquor {

class RecentPeers {
 public:
  // Room for `room` peers; none when it is not positive.
  explicit RecentPeers(int64_t room) : room_(room > 0 ? static_cast<size_t>(room) : 0) {}

  void offer(Peer peer);

  // Peers offered and not kept (left out for lack of room, or dropped for a more recent one).
  int64_t leftOut() const { return leftOut_; }
  size_t size() const { return byMoment_.size(); }

  // The peers kept, most recently seen first.
  std::vector<Peer> take() &&;

 private:
  // Seconds and nanoseconds since the epoch: the moment, whatever offset it is written in.
  using Moment = std::pair<int64_t, int32_t>;
  using ByMoment = std::multimap<Moment, Peer>;  // oldest first

  size_t room_;
  ByMoment byMoment_;
  std::unordered_map<std::string_view, ByMoment::iterator> byId_;  // views of the kept ids
  int64_t leftOut_ = 0;
};

}  // namespace velquor
