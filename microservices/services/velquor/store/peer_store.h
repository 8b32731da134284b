#pragma once
// PeerStore: the peers' copies in Redis. It owns the keys ("peer:" + id), the one-hour expiry, the
// stored form (the record's JSON) and the order of writes. The table decides and the store
// follows: the registry queues each write (SET with expiry, DEL) while it holds the table lock, so
// writes reach Redis in exactly the table's order, and they are sent in pipelined batches, one
// batch at a time, without any lock of the table: by a caller waiting for its write, or by the
// writer thread for writes nobody waits for and for retries. A write that Redis does not accept
// stays pending, newest per key, and is retried with a back-off (100 ms doubling to 1 s) until
// Redis takes it; writes older than the expiry are given up, as their copy would be gone by now
// anyway. While a write of a peer is pending, its stored copy is known to be stale and lookups do
// not use it. Lookups are cached, kept exact by Redis's invalidations (CLIENT TRACKING on the
// "peer:" keys); where Redis refuses tracking, every lookup asks Redis. When the client switches
// to a new primary (Sentinel), the writes Redis accepted in the last 30 s are queued again (newest
// per key, unless a newer one is pending): asynchronous replication may have left the new primary
// without them. A batch that was out meanwhile may have been taken by the old primary, which stays
// a primary until the sentinels reconfigure it: once it is settled, the recent writes (its own
// among them) are queued again once more.
//
// The write path, in the order a POST takes it (and peer_store.cpp lists it): queueSave() under
// the table lock; awaitAttempt() after it, which sends the queued writes itself unless a batch is
// out already (sendBatch, then send: one pipeline of SET with the expiry, or DEL); settle() with
// the outcomes.
// Thread-safe; destroying the store makes one last attempt at writes not yet tried, then stops.

#include <chrono>
#include <memory>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "base/throttled_log.h"
#include "redis/client.h"
#include "redis/invalidation_listener.h"
#include "store/lookup_cache.h"
#include "store/store_metrics.h"
#include "store/write_queue.h"

namespace velquor {

class PeerStore {
 public:
  PeerStore(redis::Client& client, StoreMetrics metrics);
  ~PeerStore();
  PeerStore(const PeerStore&) = delete;
  PeerStore& operator=(const PeerStore&) = delete;

  // Queue a write, with the table lock held; the number identifies it to awaitAttempt().
  // `stored` is the record's JSON as the table encoded it.
  uint64_t queueSave(std::string_view id, std::shared_ptr<const std::string> stored);
  uint64_t queueDelete(std::string_view id);

  // Blocks (without the table lock) until a first attempt at write `seq` was made; the caller
  // makes it itself, with every write queued before, when no batch is out.
  void awaitAttempt(uint64_t seq);
  // Hands the writes queued so far to the writer thread, for writes nobody waits for.
  void flush();

  // Where a lookup's answer came from.
  enum class Source { cache, store, table };
  struct Lookup {
    std::shared_ptr<const std::string> answer;  // the peer as JSON; null: the table must answer
    Source source = Source::table;
  };
  // The answer the stored copy gives for a peer: from the lookup cache when it holds the peer,
  // else from Redis (and then cached). Null when there is no copy, it cannot be read, Redis fails,
  // or a write of the peer is still pending (the copy is known to be stale).
  Lookup lookup(const std::string& id);

  // Writes not yet accepted by Redis.
  size_t pendingCount() const;
  const StoreMetrics& metrics() const { return metrics_; }
  // Whether lookups are cached (Redis keeps the cache exact); false where it refuses tracking.
  bool cacheEnabled() const { return listener_ != nullptr; }

 private:
  void writeLoop(std::stop_token stop);
  // Takes a batch (due retries, or fresh writes), sends it without the lock and records the
  // outcomes; one batch is out at a time. `lock` is held on entry and on return.
  void sendBatch(std::unique_lock<std::mutex>& lock, bool retries);
  std::vector<base::Status> send(const std::vector<StoreWrite>& batch);
  void settle(std::vector<StoreWrite>& batch, const std::vector<base::Status>& outcomes);
  // At a switch of primary: the writes accepted in the last 30 s are queued again (with mutex_
  // held for replayLocked), and replays_ counts it.
  void replayAfterSwitch();
  void replayLocked();

  redis::Client& client_;
  const StoreMetrics metrics_;
  base::ThrottledLog failureLog_;
  base::ThrottledLog switchLog_;

  mutable std::mutex mutex_;
  std::condition_variable_any work_;
  std::condition_variable attempted_;
  WriteQueue queue_;
  uint64_t attemptedThrough_ = 0;
  bool stopped_ = false;
  bool sending_ = false;  // a batch is out; nobody else may send until it is settled
  uint64_t replays_ = 0;  // replays of the recent writes so far: at switches, and after them
  std::chrono::milliseconds backoff_{0};
  std::chrono::steady_clock::time_point retryAt_{};

  LookupCache cache_;
  std::unique_ptr<redis::InvalidationListener> listener_;  // null: lookups are not cached
  std::unique_ptr<redis::Client::SwitchSubscription> switches_;
  std::jthread writer_;  // last: it stops before the state above goes
};

}  // namespace velquor
