/*
 * Creates the service's peer metrics and registers them. Creation and registration are separate
 * steps, and the struct holds shared pointers, so its copies update the same metrics.
 */
#include "metrics/peer_metrics.h"

#include "base/log.h"

namespace velquor {

// The uptime buckets narrow towards 1: a ratio of 0.97 falls between the bounds 0.95 and 0.99,
// while everything up to 0.5 shares the first bucket.
PeerMetrics NewPeerMetrics() {
  return PeerMetrics{
      .TotalPeers = std::make_shared<prom::Gauge>(
          prom::Descriptor{"velquor_total_peers", "Total number of known peers"}),
      .ConnectedPeers = std::make_shared<prom::Gauge>(
          prom::Descriptor{"velquor_connected_peers", "Number of connected peers"}),
      .ValidatorPeers = std::make_shared<prom::Gauge>(
          prom::Descriptor{"velquor_validator_peers", "Number of validator peers"}),
      .PeerConnections = std::make_shared<prom::CounterVec>(
          prom::Descriptor{"velquor_connections_total", "Total number of peer connections"},
          std::vector<std::string>{"type", "status"}),
      .PeerLatency = std::make_shared<prom::Histogram>(
          prom::Descriptor{"velquor_peer_latency_seconds", "Peer latency distribution"},
          prom::kDefaultBuckets),
      .PeerUptime = std::make_shared<prom::Histogram>(
          prom::Descriptor{"velquor_peer_uptime_ratio", "Peer uptime ratio distribution"},
          std::vector<double>{0.5, 0.7, 0.8, 0.9, 0.95, 0.99, 1}),
      .ConnectionErrors = std::make_shared<prom::Counter>(
          prom::Descriptor{"velquor_connection_errors_total", "Total number of connection errors"}),
  };
}

void PeerMetrics::RegisterMetrics(prom::Registry& registry) const {
  const std::shared_ptr<prom::Collector> members[] = {
      TotalPeers, ConnectedPeers, ValidatorPeers, PeerConnections,
      PeerLatency, PeerUptime, ConnectionErrors,
  };
  for (const auto& metric : members) {
    // Registration stops at the first refusal, when earlier metrics are already in the registry;
    // ending the process keeps the service from running with only some of them.
    if (auto registered = registry.registerCollector(metric); !registered) {
      base::fatal(registered.error());
    }
  }
}

}  // namespace velquor
