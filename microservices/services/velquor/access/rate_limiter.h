#pragma once
// RateLimiter: a token bucket per client (ClientKey). Each bucket holds up to `burst` requests and
// refills at `perSecond`; a request takes one, or is refused with the whole seconds until one is
// there again. The table of buckets is bounded: past `capacity` clients the least recently seen
// is forgotten (it starts again with a full bucket), so that any number of addresses costs at most
// `capacity` entries. The table is split into shards by the key's hash, each with its own lock
// and its own share of the bound (recency is kept per shard), so that event loops admitting
// requests at once seldom wait on each other. Thread-safe.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "access/client_key.h"
#include "access/rate_limit.h"

namespace velquor {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kDefaultCapacity = 65'536;
  static constexpr size_t kShards = 16;

  struct Verdict {
    bool admitted = true;
    int64_t retryAfterSeconds = 0;  // when refused: at least 1
  };

  explicit RateLimiter(RateLimit limit, size_t capacity = kDefaultCapacity);
  ~RateLimiter();

  Verdict admit(const ClientKey& client, Clock::time_point now);

  // Clients with a bucket now; at most the capacity (rounded up to a multiple of the shards).
  size_t size() const;

 private:
  struct Shard;
  const RateLimit limit_;
  std::vector<std::unique_ptr<Shard>> shards_;
};

}  // namespace velquor
