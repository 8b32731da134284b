#pragma once
// StoreMetrics: how the peer store keeps up with the table. Failed write attempts count every SET
// or DEL that Redis did not accept (each retry again); pending writes are the writes not yet
// accepted, queued, in flight or waiting for a retry. Safe to update from any thread.

#include <memory>

#include "prom/counter.h"
#include "prom/gauge.h"
#include "prom/registry.h"

namespace velquor {

struct StoreMetrics {
  std::shared_ptr<prom::Counter> WriteFailures;
  std::shared_ptr<prom::Gauge> PendingWrites;

  // Registers both; a refusal ends the process.
  void registerWith(prom::Registry& registry) const;
};

// A new pair at zero, not yet registered.
StoreMetrics newStoreMetrics();

}  // namespace velquor
