#pragma once
// The route table: every endpoint of the service, each handler wrapped so that the request metrics
// know the template that served it, and the router itself wrapped to time and count every answer,
// its own 301, 404 and 405 included.

#include <functional>
#include <string>

#include "api/off_loop.h"
#include "base/clock.h"
#include "http/handler.h"
#include "metrics/event_metrics.h"
#include "metrics/http_metrics.h"
#include "prom/registry.h"
#include "registry/peer_registry.h"

namespace velquor {

// What the handlers work on; everything referred to must outlive the route table.
struct RouteContext {
  PeerRegistry& registry;
  std::function<bool()> ready;  // whether the store answers, for /ready
  HandOff handOff;              // where calls that wait on Redis are made (api/off_loop.h)
  std::string nodeId;
  const base::Clock& clock;
  prom::Registry& metricsRegistry;  // served by /metrics
  HttpMetrics& httpMetrics;
  const EventMetrics& eventMetrics;
  // Checks in front of the router, inside the request metrics (so that their refusals are counted
  // as answers of no route); none when empty.
  std::function<http::Handler(http::Handler)> guard;
};

http::Handler setupRoutes(const RouteContext& context);

}  // namespace velquor
