/*
 * Holds store writes from queueing to outcome and lets only the newest write of a key settle it. A
 * write enters through push, leaves in a batch through takeFresh, and comes back through accepted
 * or failed; failed ones go out again through takeRetries. The sequence number in latest_ ties
 * these steps together: a key is pending while it has an entry there, and an outcome with an older
 * number cannot clear it. Accepted writes are remembered so that replayAccepted can queue them
 * again.
 */
#include "store/write_queue.h"

#include <algorithm>

namespace velquor {
namespace {

// Accepted writes remembered for a replay at the most; the oldest are forgotten first.
constexpr size_t kRecentLimit = 100'000;

}  // namespace

uint64_t WriteQueue::push(std::string key, std::shared_ptr<const std::string> value,
                          TimePoint now) {
  const uint64_t seq = lastSeq_ + 1;
  auto [entry, added] = fresh_.try_emplace(seq, Fresh{StoreWrite{seq, key, std::move(value), now}});
  ++waitingCount_;
  lastSeq_ = seq;
  auto [latest, first] = latest_.try_emplace(std::move(key), seq);
  // If write 5 still waits when 6 arrives for its key, 5 is dropped; if 5 is out, its entry stays
  // and its outcome later finds 6 in latest_.
  if (!first) {
    // The older write, if it still waits, is never sent; one out keeps its entry to its outcome.
    if (auto older = fresh_.find(latest->second); older != fresh_.end() && !older->second.out) {
      fresh_.erase(older);
      --waitingCount_;
    }
    latest->second = seq;
  }
  // A failed older write must not be retried over this one. The key is read from the entry because
  // the parameter may have been moved from.
  failed_.erase(entry->second.write.key);
  return seq;
}

std::vector<StoreWrite> WriteQueue::takeFresh(size_t limit, const Filter& wanted) {
  std::vector<StoreWrite> taken;
  taken.reserve(std::min(limit, waitingCount_));  // nothing below allocates: no write is half taken
  for (auto& [seq, entry] : fresh_) {
    if (taken.size() >= limit) break;
    if (entry.out || !wanted(entry.write)) continue;
    taken.push_back(std::move(entry.write));
    // The write's contents have moved to the batch, so the entry now only marks the number as out,
    // and the lookups skip it until attemptOver erases it.
    entry.out = true;
    --waitingCount_;
  }
  return taken;
}

const StoreWrite* WriteQueue::firstFresh(const Filter& wanted) const {
  for (const auto& [seq, entry] : fresh_) {
    if (!entry.out && wanted(entry.write)) return &entry.write;
  }
  return nullptr;
}

const StoreWrite* WriteQueue::waiting(uint64_t seq) const {
  auto entry = fresh_.find(seq);
  return entry == fresh_.end() || entry->second.out ? nullptr : &entry->second.write;
}

// Age counts from queueing, not from the last failure, so retries do not extend it. A write past
// maxAge is dropped and its key stops being pending; one taken here stays pending until its
// outcome.
std::vector<StoreWrite> WriteQueue::takeRetries(TimePoint now, std::chrono::nanoseconds maxAge,
                                                const Filter& wanted) {
  std::vector<StoreWrite> taken;
  taken.reserve(failed_.size());
  for (auto it = failed_.begin(); it != failed_.end();) {
    if (now - it->second.queuedAt > maxAge) {
      latest_.erase(it->first);
      it = failed_.erase(it);
    } else if (wanted(it->second)) {
      taken.push_back(std::move(it->second));
      it = failed_.erase(it);
    } else {
      ++it;
    }
  }
  // failed_ is keyed by key, so sorting by number restores the order of queueing.
  std::sort(taken.begin(), taken.end(),
            [](const StoreWrite& a, const StoreWrite& b) { return a.seq < b.seq; });
  return taken;
}

const StoreWrite* WriteQueue::firstRetry(const Filter& wanted) const {
  for (const auto& [key, write] : failed_) {
    if (wanted(write)) return &write;
  }
  return nullptr;
}

void WriteQueue::accepted(const StoreWrite& write, TimePoint now) noexcept {
  attemptOver(write);
  // When a newer write exists, the key stays pending and this older value is not remembered.
  if (!isLatest(write)) return;
  latest_.erase(write.key);
  try {
    recent_.insert_or_assign(write.key, Accepted{write, now});
    recentOrder_.emplace_back(write.key, write.seq);
  } catch (...) {  // out of memory
    // Not remembered for a replay: the write itself was accepted all the same.
  }
  while (recentOrder_.size() > kRecentLimit) {
    auto& [key, seq] = recentOrder_.front();
    // The order list may name a key twice, say with 3 and then 7; dropping the 3 must not forget
    // the record of 7.
    if (auto it = recent_.find(key); it != recent_.end() && it->second.write.seq == seq) recent_.erase(it);
    recentOrder_.pop_front();
  }
}

size_t WriteQueue::replayAccepted(TimePoint now, std::chrono::nanoseconds window) {
  std::vector<StoreWrite> replay;
  std::deque<std::pair<std::string, uint64_t>> kept;
  for (auto& [key, seq] : recentOrder_) {
    auto it = recent_.find(key);
    if (it == recent_.end() || it->second.write.seq != seq) continue;  // superseded or forgotten
    if (now - it->second.at > window) {
      recent_.erase(it);
      continue;
    }
    // A pending key already has a newer write to send, and replaying the accepted one would
    // supersede it.
    if (!pending(key)) replay.push_back(it->second.write);
    kept.emplace_back(key, seq);
  }
  recentOrder_ = std::move(kept);
  // Each replayed write gets a new number and a fresh queueing time, so its retry age starts over.
  // Its key is pending again, so another replay meanwhile skips it.
  for (StoreWrite& write : replay) push(std::move(write.key), std::move(write.value), now);
  return replay.size();
}

void WriteQueue::failed(const StoreWrite& write) noexcept {
  attemptOver(write);
  if (!isLatest(write)) return;  // a newer write for the key is on its way
  try {
    // The write keeps its number and queueing time, which takeRetries sorts and ages by.
    failed_.insert_or_assign(write.key, write);
  } catch (...) {  // out of memory: the write cannot be kept for a retry
    giveUp(write);
  }
}

void WriteQueue::attemptOver(const StoreWrite& write) noexcept {
  auto entry = fresh_.find(write.seq);
  // A retry finds no entry here, since its first attempt already removed it.
  if (entry != fresh_.end() && entry->second.out) fresh_.erase(entry);
}

void WriteQueue::giveUp(const StoreWrite& write) noexcept {
  if (isLatest(write)) latest_.erase(write.key);
}

bool WriteQueue::pending(std::string_view key) const {
  return latest_.find(key) != latest_.end();
}

bool WriteQueue::isLatest(const StoreWrite& write) const {
  auto latest = latest_.find(write.key);
  return latest != latest_.end() && latest->second == write.seq;
}

}  // namespace velquor
