#pragma once
// Lanes of store writes: which batches of writes may be out side by side, and when each may retry.
//
// A lane is the server a batch goes to. On one server and on Sentinel there is one lane, and
// batches go one at a time, as they always have. On a cluster each primary is a lane, found for
// every batch from the client's slot map as it stands then (never loaded nor waited for here; the
// slots of a map not loaded yet, or without a primary, make the lane ""): a batch holds writes for
// one primary only, so a primary that stops answering holds up its own lane and no other. Two rules
// keep the writes of every key in the order the table made them:
//   - a lane has at most one batch out: a primary takes its writes in the queue's order, and
//     writes arriving meanwhile gather into its next batch;
//   - a hash slot is in at most one batch out. Lanes are found anew for every batch, so without
//     this rule a slot that moved from primary A to primary B between two batches would let its
//     newer writes, now in B's lane, overtake older ones still out in A's: A answers those with
//     MOVED or ASK, and the cluster client sends them on to B after the newer ones are in. While a
//     slot is out, its writes wait, whatever lane they fall in now; once the batch holding it is
//     settled (its redirections followed to the end), they go to whichever primary the map names
//     then. A key never changes slot, so one batch out per slot is at most one per key, and within
//     a batch the cluster client keeps each key's order (see redis/cluster_client.h). A slot being
//     migrated (ASK) stays in its old owner's lane until the map names the new one: the cluster
//     client sends each command on to the importing node within the batch.
// Each lane has its own retry back-off (100 ms after a failed batch, doubling to 1 s, cleared by a
// batch that Redis takes whole), so a primary that keeps failing does not hold back the retries of
// the others, nor do their successes make its retries go at once. The state of a lane lasts while
// it has a batch out or a back-off running, and a minute past its last failure at the most.
// Not thread-safe: PeerStore guards it with its lock.

#include <bitset>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "redis/client.h"
#include "redis/cluster_slot.h"
#include "redis/slot_map.h"

namespace velquor {

// Where store writes go as the client's slot map says now: a snapshot, cheap to take (it reads the
// map in place; nothing is asked of Redis). Safe to use from the thread that took it.
class WriteRoutes {
 public:
  explicit WriteRoutes(const redis::Client& client);

  // The lane of a slot (WriteLanes::slotOf): the address of the primary the map names for it; ""
  // off a cluster, before the map is loaded, or for a slot without a primary.
  const std::string& laneOf(int slot) const;

 private:
  std::shared_ptr<const redis::SlotMap> map_;  // null off a cluster
};

class WriteLanes {
 public:
  using Clock = std::chrono::steady_clock;

  // On a cluster, or one server (Sentinel included).
  explicit WriteLanes(bool cluster) : cluster_(cluster) {}

  // The slot that orders a key's writes: its hash slot on a cluster; 0 for every key elsewhere.
  int slotOf(std::string_view key) const noexcept { return cluster_ ? redis::keySlot(key) : 0; }
  bool sending(std::string_view lane) const;
  bool anySending() const { return out_ > 0; }
  bool slotBusy(int slot) const { return busy_.test(static_cast<size_t>(slot)); }
  // Whether the lane's retries may go at `now`: its back-off has run out, or it has none.
  bool retryDue(std::string_view lane, Clock::time_point now) const;
  // The first end of a back-off after `now`, if any lane has one still running.
  std::optional<Clock::time_point> nextRetryAfter(Clock::time_point now) const;

  // Makes room for the lane's state before a batch is taken for it: the only step that may throw
  // (out of memory), so that nothing taken is ever left between the queue and a batch.
  void prepare(const std::string& lane);
  // A batch of the (prepared) lane is out, and holds these slots.
  void begin(std::string_view lane) noexcept;
  void holdSlot(int slot) noexcept { busy_.set(static_cast<size_t>(slot)); }
  void freeSlot(int slot) noexcept { busy_.reset(static_cast<size_t>(slot)); }
  // The lane's batch is over: Redis took every write of it (the back-off clears and the lane's
  // retries may go at once) or not (the back-off doubles). The lane takes batches again.
  void end(std::string_view lane, bool allAccepted, Clock::time_point now) noexcept;

  // The retries of every lane may go at once (after a switch of primary).
  void retryAllNow(Clock::time_point now) noexcept;
  // Forgets lanes with nothing out whose last failure is a minute past: their nodes may have left.
  void forgetIdle(Clock::time_point now) noexcept;

 private:
  struct Lane {
    bool sending = false;
    std::chrono::milliseconds backoff{0};
    Clock::time_point retryAt{};
  };

  const bool cluster_;
  std::map<std::string, Lane, std::less<>> lanes_;
  size_t out_ = 0;  // lanes with a batch out
  std::bitset<redis::kClusterSlots> busy_;  // slots held by a batch out
};

}  // namespace velquor
