#pragma once
// LookupCache: what the store answered to lookups by peer id, kept so that the next lookup of the
// same peer needs no round trip to Redis. An entry holds the answer made from the stored copy, or
// nothing when Redis had no usable copy (the table answers then). Entries are dropped when Redis
// reports the key changed, deleted or expired, and all of them when it reports a reset (tracking
// link lost or re-established, a flush). A fill that races an invalidation never lands: each fill
// carries a ticket that an invalidation of its key, or a reset, takes away, and the listener's
// epoch must not have moved while the GET was out. Bounded in entries and bytes; when full, some
// entry makes room. Thread-safe.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velquor {

class LookupCache {
 public:
  using Answer = std::shared_ptr<const std::string>;  // null: the store had no usable copy

  LookupCache(size_t maxEntries, size_t maxBytes);

  // The cached answer for `id`: nullopt on a miss.
  std::optional<Answer> find(const std::string& id) const;

  // Before asking Redis: a ticket for the fill of `id`, or 0 when the reply must not be cached.
  uint64_t beginFill(const std::string& id);
  // After the reply: caches `answer` if the ticket still stands; forgets the ticket either way.
  void completeFill(const std::string& id, uint64_t ticket, Answer answer);
  // When the reply will not come (or must not be cached): forgets the ticket.
  void abandonFill(const std::string& id, uint64_t ticket);

  // The invalidations: ids whose keys changed on the server, and everything.
  void invalidate(const std::vector<std::string>& ids);
  void clear();

  size_t size() const;

 private:
  void makeRoomLocked(size_t bytes);

  const size_t maxEntries_;
  const size_t maxBytes_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Answer> entries_;
  std::unordered_map<std::string, uint64_t> tickets_;
  uint64_t lastTicket_ = 0;
  size_t bytes_ = 0;
};

}  // namespace velquor
