#include "metrics/event_metrics.h"

namespace velquor {

EventMetrics newEventMetrics() {
  return EventMetrics{
      .watchers = std::make_shared<prom::Gauge>(
          prom::Desc{"velquor_event_watchers", "Watchers connected to the change stream"}),
      .dropped = std::make_shared<prom::Counter>(
          prom::Desc{"velquor_event_watchers_dropped_total",
                     "Watchers of the change stream disconnected for falling behind"}),
  };
}

base::Status EventMetrics::registerWith(prom::Registry& registry) const {
  if (auto registered = registry.registerCollector(watchers); !registered) return registered;
  return registry.registerCollector(dropped);
}

}  // namespace velquor
