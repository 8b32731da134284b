#pragma once
// StoreMetrics: how the peer store keeps up with the table. Failed write attempts count every SET
// or DEL that Redis did not accept (each retry again); pending writes are the writes not yet
// accepted, queued, in flight or waiting for a retry; lookups are counted by where their answer
// came from (the lookup cache, Redis, or the table). Safe to update from any thread.

#include <memory>

#include "prom/counter.h"
#include "prom/counter_vec.h"
#include "prom/gauge.h"
#include "prom/registry.h"

namespace velquor {

struct StoreMetrics {
  std::shared_ptr<prom::Counter> WriteFailures;
  std::shared_ptr<prom::Gauge> PendingWrites;
  std::shared_ptr<prom::CounterVec> Lookups;  // label "source": cache, store or table

  // Registers all three; a refusal ends the process.
  void registerWith(prom::Registry& registry) const;
};

// A new set at zero, not yet registered.
StoreMetrics newStoreMetrics();

}  // namespace velquor
