// The routes are tried in this order: "/peers/best" stands before "/peers/{id}" so that a GET of it
// always lists the best peers.

#include "api/routes.h"

#include "api/event_handlers.h"
#include "api/peer_handlers.h"
#include "api/probe_handlers.h"
#include "api/subnet_handlers.h"
#include "http/router.h"
#include "metrics/metrics_handler.h"

namespace velquor {

http::Handler setupRoutes(const RouteContext& context) {
  http::Router router;
  // One template string names the route both in the router and in its metrics, so the two cannot
  // drift apart.
  auto add = [&](const char* pathTemplate, const char* method, http::Handler handler) {
    router.add(pathTemplate, method, context.httpMetrics.route(pathTemplate, std::move(handler)));
  };
  PeerRegistry& registry = context.registry;

  add("/health", "GET", healthHandler());
  // The check and the hand-off are copied out of the const context, so this handler does not need
  // the context itself once the table is built.
  add("/ready", "GET", readyHandler(context.ready, context.handOff));
  add("/status", "GET", statusHandler(registry, context.nodeId, context.clock));
  add("/peers", "POST", addPeerHandler(registry));
  add("/peers", "GET", listPeersHandler(registry));
  add("/peers/best", "GET", getBestPeersHandler(registry));
  add("/peers/{id}", "GET", getPeerHandler(registry, context.handOff));
  add("/peers/{id}", "DELETE", removePeerHandler(registry));
  add("/metrics", "", metricsHandler(context.metricsRegistry));
  add("/subnets", "GET", subnetsHandler(registry));
  add("/events", "GET", eventsHandler(registry, context.eventMetrics));
  http::Handler routes = std::move(router);
  // Wrapping order is call order reversed: observe runs first, then the guard, then the router. An
  // empty std::function would throw when called, hence the test.
  if (context.guard) routes = context.guard(std::move(routes));
  return context.httpMetrics.observe(std::move(routes));
}

}  // namespace velquor
