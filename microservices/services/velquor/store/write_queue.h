#pragma once
// WriteQueue: the store writes of the peer table, in the order the table made them, and what has
// become of each. A write is pending from the moment it is queued until Redis accepts it, or until
// a newer write for the same key supersedes it. A fresh write waits until it is taken for its first
// attempt, and is out until that attempt has its outcome; one superseded while it waits is never
// sent. A write that failed waits for a retry, newest per key; one older than the copy's expiry is
// given up, since the copy it wrote (or the one it deleted) would have expired by now anyway.
// Writes accepted lately are remembered, newest per key, so that they can be made again on a
// server that may have missed them (a new primary after a failover: Redis replicates
// asynchronously). Writes are taken for a batch by a filter, so that the writes of different
// servers can go out apart; the outcomes never throw (a write that cannot even be kept for a retry
// for want of memory is given up). Not thread-safe: PeerStore guards it with its lock.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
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
  // Which writes to take for a batch; asked in queue order, at most once per write. Must not throw.
  using Filter = std::function<bool(const StoreWrite&)>;

  // Queues a write and returns its sequence number; it supersedes every older write for its key
  // (one still waiting for its first attempt is dropped).
  uint64_t push(std::string key, std::shared_ptr<const std::string> value, TimePoint now);

  // Takes up to `limit` fresh writes that `wanted` accepts, in queue order, for their first
  // attempt; the others keep waiting, in their places.
  std::vector<StoreWrite> takeFresh(size_t limit, const Filter& wanted);
  // The first fresh write still waiting that `wanted` accepts, or null.
  const StoreWrite* firstFresh(const Filter& wanted) const;
  // The fresh write `seq` while it waits for its first attempt, else null.
  const StoreWrite* waiting(uint64_t seq) const;

  // Takes the failed writes that still stand and that `wanted` accepts, in queue order; drops
  // those queued before `now - maxAge`, which are no longer pending.
  std::vector<StoreWrite> takeRetries(TimePoint now, std::chrono::nanoseconds maxAge,
                                      const Filter& wanted);
  // The first failed write that `wanted` accepts, or null (in no particular order).
  const StoreWrite* firstRetry(const Filter& wanted) const;

  // The outcome of a write taken before.
  void accepted(const StoreWrite& write, TimePoint now = std::chrono::steady_clock::now()) noexcept;
  void failed(const StoreWrite& write) noexcept;

  // Queues again, as fresh writes in their original order, the writes accepted within `window`
  // before `now` whose key has no write pending; returns how many.
  size_t replayAccepted(TimePoint now, std::chrono::nanoseconds window);

  // Whether write `seq` had its first attempt: it has an outcome, or it was superseded first.
  bool attempted(uint64_t seq) const { return fresh_.find(seq) == fresh_.end(); }
  // Whether a write for `key` has not been accepted yet: the stored copy may be stale.
  bool pending(std::string_view key) const;
  size_t pendingCount() const { return latest_.size(); }
  bool hasFresh() const { return waitingCount_ > 0; }
  bool hasRetries() const { return !failed_.empty(); }

 private:
  // A write not attempted yet: waiting, or out for its first attempt (its fields moved to the
  // batch; the entry stays until the outcome).
  struct Fresh {
    StoreWrite write;
    bool out = false;
  };

  bool isLatest(const StoreWrite& write) const;
  // The write's first attempt, if that was one, is over.
  void attemptOver(const StoreWrite& write) noexcept;
  // Nothing more will be tried for the write: the key is no longer pending on its account.
  void giveUp(const StoreWrite& write) noexcept;

  uint64_t lastSeq_ = 0;
  std::map<uint64_t, Fresh> fresh_;  // by sequence number
  size_t waitingCount_ = 0;          // entries of fresh_ not out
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
