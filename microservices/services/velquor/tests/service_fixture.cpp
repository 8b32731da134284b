#include "tests/service_fixture.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "metrics/peer_metrics.h"
#include "redis/url.h"

namespace velquor::testing {
namespace {

// 2025-05-26T09:40:42+02:00
constexpr int64_t kStartSeconds = 1748245242;
constexpr int32_t kOffsetSeconds = 2 * 3600;
constexpr int64_t kStartMonotonic = 1'000'000'000'000;

std::unique_ptr<redis::Client> clientFor(const std::string& url) {
  auto options = redis::parseUrl(url);
  if (!options) throw std::runtime_error(options.error());
  return redis::connect(std::move(options).value());
}

}  // namespace

base::Instant ManualClock::now() const {
  std::lock_guard lock(mutex_);
  base::Instant instant;
  instant.seconds = kStartSeconds + elapsed_ / 1'000'000'000;
  instant.nanos = static_cast<int32_t>(elapsed_ % 1'000'000'000);
  instant.offsetSeconds = kOffsetSeconds;
  instant.monotonicNanos = kStartMonotonic + elapsed_;
  return instant;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  elapsed_ += by.count();
}

ServiceFixture::ServiceFixture(int64_t maxPeers, std::string nodeId, LoopPeriods periods) {
  service = std::make_unique<VelquorService>(clientFor(redisServer.url()), NewPeerMetrics(),
                                             maxPeers, std::move(nodeId), metricsRegistry,
                                             clock, periods);
  store = clientFor(redisServer.url());
}

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

void ServiceFixture::awaitStore() const {
  (void)eventually([&] { return service->store.pendingCount() == 0; });
}

Peer ServiceFixture::samplePeer(const std::string& id) {
  Peer peer;
  peer.ID = id;
  peer.Address = "10.0.0.5";
  peer.Port = 7400;
  peer.NodeID = "node-" + id;
  peer.Connected = true;
  peer.Version = "1.4.2";
  peer.Latency = 40;
  peer.Uptime = 99.5;
  peer.IsValidator = true;
  peer.Stake = 5000;
  peer.SubnetIDs = SubnetList{"subnet-1", "subnet-2"};
  return peer;
}

}  // namespace velquor::testing
