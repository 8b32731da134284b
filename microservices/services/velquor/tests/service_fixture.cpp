/*
 * Gives the service and the test separate Redis clients to one server, so what a test reads from
 * the store does not pass through the service's own client. A URL that does not parse makes the
 * construction throw.
 */
#include "tests/service_fixture.h"

#include <stdexcept>

#include "metrics/peer_metrics.h"
#include "redis/url.h"
#include "registry/testing/registry_fixture.h"

namespace velquor::testing {
namespace {

std::unique_ptr<redis::Client> clientFor(const std::string& url) {
  auto options = redis::parseUrl(url);
  if (!options) throw std::runtime_error(options.error());
  return redis::connect(std::move(options).value());
}

}  // namespace

ServiceFixture::ServiceFixture(int64_t maxPeers, std::string nodeId, LoopPeriods periods) {
  service = std::make_unique<VelquorService>(clientFor(redisServer.url()), NewPeerMetrics(),
                                             maxPeers, std::move(nodeId), metricsRegistry,
                                             clock, periods);
  store = clientFor(redisServer.url());
}

// A time-out is not reported here: the caller notices it only in its own later checks.
void ServiceFixture::awaitStore() const {
  (void)eventually([&] { return service->store.pendingCount() == 0; });
}

Peer ServiceFixture::samplePeer(const std::string& id) { return RegistryFixture::samplePeer(id); }

}  // namespace velquor::testing
