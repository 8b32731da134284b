#pragma once
// WriteQueue: the store writes of the peer table, in the order the table made them, and what has
// become of each. A write is pending from the moment it is queued until Redis accepts it, or until
// a newer write for the same key supersedes it. A write that failed waits for a retry, newest per
// key; one older than the copy's expiry is given up, since the copy it wrote (or the one it
// deleted) would have expired by now anyway. Writes accepted lately are remembered, newest per key,
// so that they can be made again on a server that may have missed them (a new primary after a
// failover: Redis replicates asynchronously). Not thread-safe: PeerStore guards it with its lock.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velquor {

struct StoreWrite {
  using TimePoint = std::chrono::steady_clock::time_point;

  uint64_t seq = 0;                  // 1, 2, 3... in the order the writes were queued
  std::string key;
  std::shared_ptr<const std::string> value;  // the copy to SET with the expiry; null: DEL
  TimePoint queuedAt;
};

// Hashes keys so that a lookup by string_view needs no copy.
struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

class WriteQueue {
 public:
  using TimePoint = StoreWrite::TimePoint;

  // Queues a write and returns its sequence number; it supersedes every older write for its key.
  uint64_t push(std::string key, std::shared_ptr<const std::string> value, TimePoint now);

  // Takes up to `limit` fresh writes in queue order, leaving out superseded ones. `through` becomes
  // the sequence number of the last write taken or left out.
  std::vector<StoreWrite> takeFresh(size_t limit, uint64_t& through);

  // Takes the failed writes that still stand, in queue order; drops those queued before
  // `now - maxAge`, which are no longer pending.
  std::vector<StoreWrite> takeRetries(TimePoint now, std::chrono::nanoseconds maxAge);

  // The outcome of a write taken before.
  void accepted(const StoreWrite& write, TimePoint now = std::chrono::steady_clock::now());
  void failed(StoreWrite write);

  // Queues again, as fresh writes in their original order, the writes accepted within `window`
  // before `now` whose key has no write pending; returns how many.
  size_t replayAccepted(TimePoint now, std::chrono::nanoseconds window);

  // Whether a write for `key` has not been accepted yet: the stored copy may be stale.
  bool pending(std::string_view key) const;
  size_t pendingCount() const { return latest_.size(); }
  bool hasFresh() const { return !fresh_.empty(); }
  bool hasRetries() const { return !failed_.empty(); }

 private:
  bool isLatest(const StoreWrite& write) const;

  uint64_t lastSeq_ = 0;
  std::deque<StoreWrite> fresh_;
  // key -> newest write not yet accepted
  std::unordered_map<std::string, uint64_t, KeyHash, std::equal_to<>> latest_;
  std::unordered_map<std::string, StoreWrite> failed_;  // key -> newest failed write
  // Writes accepted lately: key -> newest, and the order they were accepted in (oldest first;
  // entries superseded in recent_ are skipped). Bounded by kRecentLimit.
  struct Accepted {
    StoreWrite write;
    TimePoint at;
  };
  std::unordered_map<std::string, Accepted> recent_;
  std::deque<std::pair<std::string, uint64_t>> recentOrder_;
};

}  // namespace velquor
