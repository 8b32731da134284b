// The metrics refresh: every 30 s the gauges are recomputed from the table and every connected peer's
// latency (in seconds) and uptime (as a ratio) are observed. Observations happen under the read lock,
// the gauges are set after it is released.

#include <mutex>

#include "base/ticker.h"
#include "registry/subnet_view.h"
#include "service.h"

namespace velquor {

void VelquorService::updateMetrics(std::stop_token stop) {
  base::Ticker ticker(periods_.metrics);
  while (ticker.wait(stop)) refreshMetricsOnce();
}

void VelquorService::refreshMetricsOnce() {
  int64_t total = 0;
  int64_t connected = 0;
  int64_t validators = 0;
  std::map<std::string, SubnetCount, std::less<>> subnets;
  {
    std::shared_lock lock(mu);
    total = static_cast<int64_t>(peers.size());
    for (const auto& [id, peer] : peers) {
      if (peer.Connected) {
        metrics.PeerLatency->observe(static_cast<double>(peer.Latency) / 1000);
        metrics.PeerUptime->observe(peer.Uptime / 100);
        ++connected;
      }
      if (peer.IsValidator) ++validators;
    }
    subnets = countSubnets(peers);
  }
  metrics.TotalPeers->set(static_cast<double>(total));
  metrics.ConnectedPeers->set(static_cast<double>(connected));
  metrics.ValidatorPeers->set(static_cast<double>(validators));
  subnetGauge->set(subnets);
}

}  // namespace velquor
