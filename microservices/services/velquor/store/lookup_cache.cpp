/*
 * Keeps answers and open fill tickets in two maps under one mutex, with a running total of the
 * answers' bytes. A caller that misses in find() takes a ticket with beginFill() before it asks
 * Redis, then ends the fill with completeFill() or abandonFill(). Invalidations erase tickets as
 * well as entries, which is how a late reply is turned away.
 */
#include "store/lookup_cache.h"

namespace velquor {
namespace {

size_t sizeOf(const std::string& id, const LookupCache::Answer& answer) {
  return id.size() + (answer ? answer->size() : 0) + 64;  // 64: the entry's own keeping
}

}  // namespace

LookupCache::LookupCache(size_t maxEntries, size_t maxBytes)
    : maxEntries_(maxEntries), maxBytes_(maxBytes) {}

std::optional<LookupCache::Answer> LookupCache::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto entry = entries_.find(id);
  if (entry == entries_.end()) return std::nullopt;
  return entry->second;
}

uint64_t LookupCache::beginFill(const std::string& id) {
  std::lock_guard lock(mutex_);
  // Counting starts at 1, which leaves 0 free to mean "no ticket".
  const uint64_t ticket = ++lastTicket_;
  // A newer fill of the same id replaces the older ticket, so the older reply no longer matches.
  tickets_[id] = ticket;
  return ticket;
}

void LookupCache::completeFill(const std::string& id, uint64_t ticket, Answer answer) {
  std::lock_guard lock(mutex_);
  auto open = tickets_.find(id);
  if (open == tickets_.end() || open->second != ticket) return;  // invalidated meanwhile
  tickets_.erase(open);
  const size_t bytes = sizeOf(id, answer);
  if (bytes > maxBytes_ || maxEntries_ == 0) return;
  // The old entry goes first: emplace() would keep it, and its bytes would stay counted.
  if (auto old = entries_.find(id); old != entries_.end()) {
    bytes_ -= sizeOf(id, old->second);
    entries_.erase(old);
  }
  makeRoomLocked(bytes);
  entries_.emplace(id, std::move(answer));
  bytes_ += bytes;
}

void LookupCache::abandonFill(const std::string& id, uint64_t ticket) {
  std::lock_guard lock(mutex_);
  if (auto open = tickets_.find(id); open != tickets_.end() && open->second == ticket) {
    tickets_.erase(open);
  }
}

void LookupCache::invalidate(const std::vector<std::string>& ids) {
  std::lock_guard lock(mutex_);
  for (const std::string& id : ids) {
    tickets_.erase(id);
    if (auto entry = entries_.find(id); entry != entries_.end()) {
      bytes_ -= sizeOf(id, entry->second);
      entries_.erase(entry);
    }
  }
}

void LookupCache::clear() {
  std::lock_guard lock(mutex_);
  // lastTicket_ keeps counting, so a ticket from before the reset cannot match a later one.
  tickets_.clear();
  entries_.clear();
  bytes_ = 0;
}

size_t LookupCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// The caller holds mutex_. Victims come in the map's own order, not by age or use. With 4096 bytes
// and entries of 2 + 1000 + 64 = 1066, three fit (3198); a fourth would make 4264, so one goes.
void LookupCache::makeRoomLocked(size_t bytes) {
  while (!entries_.empty() && (entries_.size() >= maxEntries_ || bytes_ + bytes > maxBytes_)) {
    auto victim = entries_.begin();
    bytes_ -= sizeOf(victim->first, victim->second);
    entries_.erase(victim);
  }
}

}  // namespace velquor
