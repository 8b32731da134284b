#pragma once
// The change stream's own metrics: watchers connected to GET /events right now, and watchers
// disconnected by the stream (fallen behind the change log, too much unsent, or nothing taken for
// the idle limit; the log line says which). Safe to update from any thread.

#include <memory>

#include "prom/counter.h"
#include "prom/gauge.h"
#include "prom/registry.h"

namespace velquor {

struct EventMetrics {
  std::shared_ptr<prom::Gauge> watchers;
  std::shared_ptr<prom::Counter> dropped;

  // A refusal (a name taken twice) ends the process.
  void registerWith(prom::Registry& registry) const;
};

// The metrics at zero, not yet registered.
EventMetrics newEventMetrics();

}  // namespace velquor
