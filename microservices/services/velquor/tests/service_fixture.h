#pragma once
// Test support: a VelquorService built in-process on a real redis-server, with a clock that moves
// only when the test moves it, a metrics registry of its own (nothing registered until the test
// asks), and a second Redis client to look at what reached the store.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "base/clock.h"
#include "prom/registry.h"
#include "redis/client.h"
#include "redis/testing/redis_server.h"
#include "service.h"

namespace velquor::testing {

// A clock that stands still until advanced. Its instants carry a monotonic reading, as the
// service's own stamps do, and the offset +02:00.
class ManualClock : public base::Clock {
 public:
  base::Instant now() const override;
  void advance(std::chrono::nanoseconds by);

 private:
  mutable std::mutex mutex_;
  int64_t elapsed_ = 0;
};

// Polls `done` every 10 ms for up to 10 s and returns its last answer: for events that follow
// asynchronously (the store's writes, Redis's invalidations), never as a time bound.
bool eventually(const std::function<bool()>& done);

struct ServiceFixture {
  explicit ServiceFixture(int64_t maxPeers = 100, std::string nodeId = "velquor-1",
                          LoopPeriods periods = {});

  // A peer as a client would send it.
  static Peer samplePeer(const std::string& id);

  // Waits (up to 10 s) until Redis has accepted every store write queued so far.
  void awaitStore() const;

  redis::testing::RedisServer redisServer;
  ManualClock clock;
  prom::Registry metricsRegistry;  // the service's own, empty until registerMetrics()
  std::unique_ptr<VelquorService> service;
  std::unique_ptr<redis::Client> store;  // inspects the same Redis server
};

}  // namespace velquor::testing
