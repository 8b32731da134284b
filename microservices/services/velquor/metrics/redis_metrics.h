#pragma once
// RedisMetrics: what the Redis client did, read from it at each scrape (see redis::ClientStats):
//   velquor_redis_redirections_total{kind="moved"|"ask"}      cluster commands sent on to another node
//   velquor_redis_map_reloads_total{result="success"|"failure"}  cluster slot map reloads
//   velquor_redis_primary_switches_total                      switches to a new primary (Sentinel)
//   velquor_redis_replies_refused_total                       replies refused for passing their bound
// Every series is there from the start, at zero where the topology has nothing to count.
// Thread-safe: collect() may run on any thread, concurrently with detach().

#include <chrono>
#include <mutex>

#include "prom/collector.h"
#include "redis/client.h"

namespace velquor {

class RedisMetrics : public prom::Collector {
 public:
  // `client` must stay until detach() has returned.
  explicit RedisMetrics(const redis::Client& client);

  // The client is about to go: later scrapes report nothing.
  void detach();

  std::vector<prom::Descriptor> describe() const override;
  void collect(std::vector<prom::MetricFamilySnapshot>& out) const override;

 private:
  const std::chrono::system_clock::time_point created_;
  mutable std::mutex mutex_;
  const redis::Client* client_;  // null once detached
};

}  // namespace velquor
