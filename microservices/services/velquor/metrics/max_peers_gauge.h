#pragma once
// velquor_max_peers: the configured peer limit as a gauge, set once at start, so that alerts and
// dashboards can compare velquor_total_peers with it. Registered once; read-only afterwards.

#include <cstdint>

#include "prom/registry.h"

namespace velquor {

// Registers the gauge holding `maxPeers`; a refusal ends the process.
void registerMaxPeersGauge(int64_t maxPeers, prom::Registry& registry);

}  // namespace velquor
