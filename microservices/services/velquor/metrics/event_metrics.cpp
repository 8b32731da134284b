/*
 * Builds the change stream's gauge and counter and registers both. They are held by shared
 * pointers, so a copy of the struct updates the same two metrics.
 */
#include "metrics/event_metrics.h"

#include "base/log.h"

namespace velquor {

EventMetrics newEventMetrics() {
  return EventMetrics{
      .watchers = std::make_shared<prom::Gauge>(
          prom::Descriptor{"velquor_event_watchers", "Watchers connected to the change stream"}),
      .dropped = std::make_shared<prom::Counter>(
          prom::Descriptor{"velquor_event_watchers_dropped_total",
                     "Watchers of the change stream disconnected: fell behind the change log, "
                     "too many bytes unsent, or nothing taken for 60 s"}),
  };
}

void EventMetrics::registerWith(prom::Registry& registry) const {
  // Held as pointers to the collector base, so that one loop can register a gauge and a counter.
  const std::shared_ptr<prom::Collector> members[] = {watchers, dropped};
  for (const auto& metric : members) {
    if (auto registered = registry.registerCollector(metric); !registered) {
      base::fatal(registered.error());
    }
  }
}

}  // namespace velquor
