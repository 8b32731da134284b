#pragma once
// Test support: a VelquorService built in-process on a real redis-server, with a clock that moves
// only when the test moves it, a metrics registry of its own (nothing registered until the test
// asks), and a second Redis client to look at what reached the store.

#include <chrono>
#include <memory>

#include "prom/registry.h"
#include "redis/client.h"
#include "redis/testing/redis_server.h"
#include "registry/testing/manual_clock.h"
#include "service.h"

namespace velquor::testing {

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
