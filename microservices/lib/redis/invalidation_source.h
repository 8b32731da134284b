#pragma once
// InvalidationSource: what a local cache kept exact by Redis's invalidations asks of whatever
// feeds it (one tracking link, or one per primary of a cluster): whether a reply may be cached
// now, and an epoch that grows before every reset() of the cache and before caching is allowed
// again. How a cache fills without racing the invalidations is told in invalidation_listener.h.
// Both are atomics or cheap to read from any thread at any time.

#include <cstdint>

namespace redis {

class InvalidationSource {
 public:
  virtual ~InvalidationSource() = default;

  // Whether every key the cache may hold is tracked right now; while not, replies must not be
  // cached nor cached answers used.
  virtual bool active() const = 0;
  // A reply whose GET started in an earlier epoch must not be inserted.
  virtual uint64_t epoch() const = 0;
};

}  // namespace redis
