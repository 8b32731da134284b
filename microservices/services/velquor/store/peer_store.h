#pragma once
// PeerStore: the peers' copies in Redis, the registry's StorePort. It owns the keys ("peer:" + id), the one-hour expiry, the
// stored form (the record's JSON) and the order of writes. The table decides and the store
// follows: the registry queues each write (SET with expiry, DEL) while it holds the table lock, so
// that the writes of every key reach Redis in exactly the table's order, and they are sent in
// pipelined batches without any lock of the table: by a caller waiting for its write, or by a
// writer thread for the writes of callers told of their attempt, writes nobody waits for and
// retries. Batches go out one at a time per lane
// (see write_lanes.h): on one server and on Sentinel there is one lane, on a cluster one per
// primary, so that a primary that stops answering holds up only the writes of its own keys. A
// write that Redis does not accept stays pending, newest per key, and is retried with its lane's
// back-off (100 ms doubling to 1 s) until Redis takes it; writes older than the expiry are given
// up, as their copy would be gone by now anyway. While a write of a peer is pending, its stored
// copy is known to be stale and lookups do not use it. Lookups are cached, kept exact by Redis's
// invalidations (CLIENT TRACKING on the "peer:" keys); where Redis refuses tracking, every lookup
// asks Redis. When the client switches to a new primary (Sentinel), the writes Redis accepted in
// the last 30 s are queued again (newest per key, unless a newer one is pending): asynchronous
// replication may have left the new primary without them. A batch that was out meanwhile may have
// been taken by the old primary, which stays a primary until the sentinels reconfigure it: once it
// is settled, the recent writes (its own among them) are queued again once more.
//
// The write path of a caller that waits (and peer_store.cpp lists it): queueSave() under the
// table lock; awaitAttempt() after it, which sends the queued writes of its lane itself unless
// that lane has a batch out already (takeFresh, then sendBatch and send: one pipeline of SET with
// the expiry, or DEL); settle() with the outcomes. A batch that fails in any way, a throw
// included, settles as failed (OutBatch, in peer_store.cpp): its writes are retried as usual, and
// its lane and slots are free for the next batch.
// A caller that must not block (a POST or DELETE on an event loop) asks instead to be told when
// the attempt settled (whenAttempted): a writer thread then sends the write, and the callbacks of
// the writes a batch settled run on the thread that sent it, once it has let go of the store's
// lock. There is one writer thread, and on a cluster several (8), so that the lanes of the
// primaries still go out side by side when no caller sends its own writes. Either way every write
// queued while a batch of its lane is out goes into that lane's next pipeline, whoever sends it.
// Thread-safe; destroying the store makes one last attempt at writes not yet tried, then stops
// (callbacks still waiting run when the writers stop).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
#include "redis/invalidation_source.h"
#include "redis/reply.h"
#include "registry/store_port.h"
#include "store/lookup_cache.h"
#include "store/store_metrics.h"
#include "store/write_lanes.h"
#include "store/write_queue.h"

namespace velquor {

class PeerStore : public StorePort {
 public:
  // How a batch of commands reaches Redis: the client's pipeline unless given (tests give one that
  // fails on demand).
  using Pipeline = std::function<std::vector<redis::Result<redis::Reply>>(
      const std::vector<std::vector<std::string>>&)>;

  PeerStore(redis::Client& client, StoreMetrics metrics, Pipeline pipeline = nullptr);
  ~PeerStore() override;
  PeerStore(const PeerStore&) = delete;
  PeerStore& operator=(const PeerStore&) = delete;

  // Queue a write, with the table lock held; the number identifies it to awaitAttempt().
  // `stored` is the record's JSON as the table encoded it.
  uint64_t queueSave(std::string_view id, std::shared_ptr<const std::string> stored) override;
  uint64_t queueDelete(std::string_view id) override;

  // Blocks (without the table lock) until a first attempt at write `seq` was made; the caller
  // makes it itself, with the writes of its lane queued before, when its lane has no batch out.
  // Only a failure to take a batch at all (out of memory) is thrown; the write then stays queued.
  void awaitAttempt(uint64_t seq) override;
  // Runs `attempted` once the first attempt at write `seq` settled (at once when it has), on the
  // thread that settled it, and hands the write to the writer threads.
  void whenAttempted(uint64_t seq, std::function<void()> attempted) override;
  // Hands the writes queued so far to the writer threads, for writes nobody waits for.
  void flush() override;

  // The answer the stored copy gives for a peer: from the lookup cache when it holds the peer,
  // else from Redis (and then cached), counted by its source ("cache" or "store"). Null when there
  // is no copy, it cannot be read, Redis fails, or a write of the peer is still pending (the copy
  // is known to be stale). An answer from Redis that reads as `same` finds is answered and cached
  // as that encoding: the copy this service wrote is usually the table's record byte for byte,
  // and the cache then holds no second copy of it.
  std::shared_ptr<const std::string> lookup(const std::string& id,
                                            const SameEncoding& same) override;
  // lookup()'s answer when no round trip is needed: null while a write of the peer is pending, the
  // cached answer when the cache holds the peer; nullopt otherwise (and always while uncached).
  std::optional<std::shared_ptr<const std::string>> lookupAtHand(const std::string& id) override;

  // Writes not yet accepted by Redis.
  size_t pendingCount() const;
  const StoreMetrics& metrics() const { return metrics_; }
  // Whether lookups are cached (Redis keeps the cache exact); false where it refuses tracking.
  bool cacheEnabled() const { return listener_ != nullptr; }

 private:
  using Clock = std::chrono::steady_clock;
  // Where a lookup's answer came from.
  enum class Source { cache, store, table };
  struct Lookup {
    std::shared_ptr<const std::string> answer;  // the peer as JSON; null: the table must answer
    Source source = Source::table;
  };
  Lookup lookupStored(const std::string& id, const SameEncoding& same);

  // Writes taken for one attempt, fresh ones or retries, all of one lane.
  struct Batch {
    std::string lane;
    std::vector<StoreWrite> writes;
    size_t settled = 0;   // writes[0, settled) have their outcome
    size_t failures = 0;  // of those, the ones Redis did not accept
  };
  class OutBatch;

  void writeLoop(std::stop_token stop);
  // The fresh writes that may go now, as one batch of `lane`, or (null) of the lane of the oldest
  // fresh write that may go; none when there are none.
  std::optional<Batch> takeFresh(const WriteRoutes& routes, const std::string* lane);
  // The failed writes of one lane whose back-off has run out and that may go now; none when none.
  std::optional<Batch> takeRetries(const WriteRoutes& routes, Clock::time_point now);
  // Sends the batch without the lock and records the outcomes; `lock` is held on entry and on
  // return. Never throws: whatever fails, the batch settles.
  void sendBatch(std::unique_lock<std::mutex>& lock, Batch batch) noexcept;
  std::vector<base::Status> send(const std::vector<StoreWrite>& batch);
  void settle(Batch& batch, const std::vector<base::Status>& outcomes);
  // Runs, without the lock (`lock` held on entry and on return), the callbacks of the writes that
  // had their first attempt; all of them when `all`.
  void runAttempted(std::unique_lock<std::mutex>& lock, bool all) noexcept;
  // A fault that is not Redis's answer (a throw while taking or sending a batch), logged as a
  // failed write is.
  void reportFault(const char* what) noexcept;
  // At a switch of primary: the writes accepted in the last 30 s are queued again (with mutex_
  // held for replayLocked), and replays_ counts it.
  void replayAfterSwitch();
  void replayLocked();

  redis::Client& client_;
  const StoreMetrics metrics_;
  base::ThrottledLog failureLog_;
  base::ThrottledLog switchLog_;

  const Pipeline pipeline_;

  mutable std::mutex mutex_;
  std::condition_variable_any work_;  // wakes the writers
  std::condition_variable attempted_;  // a batch ended: wakes callers waiting for their attempt
  WriteQueue queue_;
  std::multimap<uint64_t, std::function<void()>> attemptCallbacks_;  // by write, until attempted
  WriteLanes lanes_;
  uint64_t wakeups_ = 0;  // counts what may give the writer work: flushes, ends of batches, replays
  bool stopped_ = false;
  uint64_t replays_ = 0;  // replays of the recent writes so far: at switches, and after them

  LookupCache cache_;
  std::unique_ptr<redis::InvalidationSource> listener_;  // null: lookups are not cached
  std::unique_ptr<redis::Client::SwitchSubscription> switches_;
  size_t writersRunning_ = 0;
  std::vector<std::jthread> writers_;  // last: they stop before the state above goes
};

}  // namespace velquor
