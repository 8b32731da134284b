/*
 * Feeds the peer metrics from a single countPeers call, which returns the totals, runs the
 * callback and fills the subnet counts.
 */
#include "jobs/metrics_refresh.h"

namespace velquor {

void refreshMetricsOnce(PeerRegistry& registry, const PeerMetrics& metrics, SubnetGauge& subnets) {
  SubnetCounts subnetCounts;
  const PeerCounts counts = registry.countPeers(
      [&](const Peer& peer) {
        // Milliseconds become seconds and percent a ratio: 250 gives 0.25, 99.5 gives 0.995.
        metrics.PeerLatency->observe(static_cast<double>(peer.Latency) / 1000);
        metrics.PeerUptime->observe(peer.Uptime / 100);
      },
      &subnetCounts);
  metrics.TotalPeers->set(static_cast<double>(counts.total));
  metrics.ConnectedPeers->set(static_cast<double>(counts.connected));
  metrics.ValidatorPeers->set(static_cast<double>(counts.validators));
  subnets.set(subnetCounts);
}

}  // namespace velquor
