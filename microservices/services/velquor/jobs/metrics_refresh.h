#pragma once
// The metrics refresh, every 30 s: the peer gauges and the per-subnet gauge are recomputed from
// the table, and every connected peer's latency (in seconds) and uptime (as a ratio) are observed.
// The observations happen while the registry counts under its read lock; the gauges are set after
// it is released.

#include "metrics/peer_metrics.h"
#include "metrics/subnet_gauge.h"
#include "registry/peer_registry.h"

namespace velquor {

// One pass.
void refreshMetricsOnce(PeerRegistry& registry, const PeerMetrics& metrics, SubnetGauge& subnets);

}  // namespace velquor
