/*
 * Creates the store's three metrics behind shared pointers and registers them with a registry, so
 * every copy of a StoreMetrics updates the same objects.
 */
#include "store/store_metrics.h"

#include "base/log.h"

namespace velquor {

StoreMetrics newStoreMetrics() {
  return StoreMetrics{
      .WriteFailures = std::make_shared<prom::Counter>(prom::Descriptor{
          "velquor_store_write_failures_total", "Store writes (SET or DEL) that Redis did not accept"}),
      .PendingWrites = std::make_shared<prom::Gauge>(prom::Descriptor{
          "velquor_store_pending_writes", "Store writes not yet accepted by Redis"}),
      .Lookups = std::make_shared<prom::CounterVec>(
          prom::Descriptor{"velquor_peer_lookups_total", "Peer lookups by where the answer came from"},
          std::vector<std::string>{"source"}),
  };
}

// The array converts each pointer to its collector base, so one loop serves different metric
// types; they register in array order, and the first refusal stops the rest.
void StoreMetrics::registerWith(prom::Registry& registry) const {
  const std::shared_ptr<prom::Collector> members[] = {WriteFailures, PendingWrites, Lookups};
  for (const auto& metric : members) {
    if (auto registered = registry.registerCollector(metric); !registered) {
      base::fatal(registered.error());
    }
  }
}

}  // namespace velquor
