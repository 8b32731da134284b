#pragma once
// PeerMetrics: the service's own seven metrics. The registry operations count changes, the sweep
// counts time-outs, and the refresh loop sets the gauges and feeds the histograms. Every metric is
// safe to update from any thread without the table lock.

#include <memory>

#include "prom/counter.h"
#include "prom/counter_vec.h"
#include "prom/gauge.h"
#include "prom/histogram.h"
#include "prom/registry.h"

namespace velquor {

struct PeerMetrics {
  std::shared_ptr<prom::Gauge> TotalPeers;
  std::shared_ptr<prom::Gauge> ConnectedPeers;
  std::shared_ptr<prom::Gauge> ValidatorPeers;
  std::shared_ptr<prom::CounterVec> PeerConnections;  // labels "type", "status"
  std::shared_ptr<prom::Histogram> PeerLatency;        // seconds
  std::shared_ptr<prom::Histogram> PeerUptime;         // ratio, 1 = always up
  std::shared_ptr<prom::Counter> ConnectionErrors;

  // Registers the seven metrics, in declaration order; a refusal ends the process.
  void RegisterMetrics(prom::Registry& registry) const;
};

// A new metric set at zero, not yet registered.
PeerMetrics NewPeerMetrics();

}  // namespace velquor
