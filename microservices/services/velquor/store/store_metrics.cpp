#include "store/store_metrics.h"

#include "base/log.h"

namespace velquor {

StoreMetrics newStoreMetrics() {
  return StoreMetrics{
      .WriteFailures = std::make_shared<prom::Counter>(prom::Desc{
          "velquor_store_write_failures_total", "Store writes (SET or DEL) that Redis did not accept"}),
      .PendingWrites = std::make_shared<prom::Gauge>(prom::Desc{
          "velquor_store_pending_writes", "Store writes not yet accepted by Redis"}),
  };
}

void StoreMetrics::registerWith(prom::Registry& registry) const {
  const std::shared_ptr<prom::Collector> members[] = {WriteFailures, PendingWrites};
  for (const auto& metric : members) {
    if (auto registered = registry.registerCollector(metric); !registered) {
      base::fatal(registered.error());
    }
  }
}

}  // namespace velquor
