/*
 * Publishes the configured peer limit as a gauge. The value is set before registration, so no
 * scrape can see the gauge without it.
 */
#include "metrics/max_peers_gauge.h"

#include <memory>

#include "base/log.h"
#include "prom/gauge.h"

namespace velquor {

void registerMaxPeersGauge(int64_t maxPeers, prom::Registry& registry) {
  auto gauge = std::make_shared<prom::Gauge>(prom::Descriptor{
      "velquor_max_peers", "Configured peer limit (MAX_PEERS); 0 or below means always full"});
  gauge->set(static_cast<double>(maxPeers));
  if (auto registered = registry.registerCollector(gauge); !registered) {
    base::fatal(registered.error());
  }
}

}  // namespace velquor
