/*
 * Keeps token buckets in shards picked by the client's hash. admit() locks one shard, has
 * bucketOf() find or create the bucket, refills it for the time passed, then takes a token or
 * works out the wait. No timer runs: a bucket is brought up to date when its client asks.
 */
#include "access/rate_limiter.h"

#include <algorithm>
#include <cmath>

namespace velquor {

struct RateLimiter::Shard {
  struct Bucket {
    ClientKey client;
    double tokens;
    Clock::time_point updated;
  };

  explicit Shard(size_t capacity) : capacity(capacity) {}

  const size_t capacity;
  mutable std::mutex mutex;
  std::list<Bucket> recency;  // most recently seen first
  std::unordered_map<ClientKey, std::list<Bucket>::iterator, ClientKeyHash> buckets;

  // The client's bucket, moved to the front; a new one (full) in place of the least recently
  // seen when the shard is at its capacity.
  Bucket& bucketOf(const ClientKey& client, double burst, Clock::time_point now) {
    if (auto found = buckets.find(client); found != buckets.end()) {
      recency.splice(recency.begin(), recency, found->second);
      return recency.front();
    }
    if (buckets.size() >= capacity) {
      // The map entry goes first, while the node still holds the old client's key; the node is
      // then reused for the new one.
      buckets.erase(recency.back().client);
      recency.splice(recency.begin(), recency, std::prev(recency.end()));
      recency.front() = Bucket{client, burst, now};
    } else {
      recency.push_front(Bucket{client, burst, now});
    }
    buckets.emplace(client, recency.begin());
    return recency.front();
  }
};

RateLimiter::RateLimiter(RateLimit limit, size_t capacity) : limit_(limit) {
  // Rounded up: 256 gives 16 per shard. The minimum of 1 keeps recency.back() valid when a shard
  // is full.
  const size_t perShard = std::max<size_t>(1, (capacity + kShards - 1) / kShards);
  for (size_t i = 0; i < kShards; ++i) shards_.push_back(std::make_unique<Shard>(perShard));
}

RateLimiter::~RateLimiter() = default;

RateLimiter::Verdict RateLimiter::admit(const ClientKey& client, Clock::time_point now) {
  Shard& shard = *shards_[ClientKeyHash{}(client) % kShards];
  std::lock_guard lock(shard.mutex);
  Shard::Bucket& bucket = shard.bucketOf(client, limit_.burst, now);
  // A caller may have read its clock before another that got the lock first; an older time must
  // not move `updated` back.
  if (now > bucket.updated) {
    const double elapsed = std::chrono::duration<double>(now - bucket.updated).count();
    bucket.tokens = std::min(limit_.burst, bucket.tokens + elapsed * limit_.perSecond);
    bucket.updated = now;
  }
  if (bucket.tokens >= 1) {
    bucket.tokens -= 1;
    return {};
  }
  // An empty bucket at 0.1 per second waits 1 / 0.1 = 10 seconds.
  const double wait = std::ceil((1 - bucket.tokens) / limit_.perSecond);
  return {.admitted = false, .retryAfterSeconds = std::max<int64_t>(1, static_cast<int64_t>(wait))};
}

size_t RateLimiter::size() const {
  size_t total = 0;
  for (const auto& shard : shards_) {
    std::lock_guard lock(shard->mutex);
    total += shard->buckets.size();
  }
  return total;
}

}  // namespace velquor
