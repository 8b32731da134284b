// The route table, in the order in which routes are tried: "/peers/best" stands before
// "/peers/{id}" so that a GET of it always lists the best peers. Each handler is wrapped so that
// the request metrics know the template that served it; the router itself is wrapped to time and
// count every answer, its own 301, 404 and 405 included.

#include "api/event_handlers.h"
#include "api/subnet_handlers.h"
#include "metrics/metrics_handler.h"
#include "service.h"

namespace velquor {

http::Handler VelquorService::setupRoutes() {
  http::Router router;
  auto add = [&](const char* pathTemplate, const char* method, http::Handler handler) {
    router.add(pathTemplate, method, httpMetrics.route(pathTemplate, std::move(handler)));
  };
  auto bind = [this](void (VelquorService::*handler)(const http::Request&, http::Response&)) {
    return [this, handler](const http::Request& request, http::Response& response) {
      (this->*handler)(request, response);
    };
  };

  add("/health", "GET", bind(&VelquorService::healthHandler));
  add("/ready", "GET", bind(&VelquorService::readyHandler));
  add("/status", "GET", bind(&VelquorService::statusHandler));
  add("/peers", "POST", bind(&VelquorService::addPeerHandler));
  add("/peers", "GET", bind(&VelquorService::listPeersHandler));
  add("/peers/best", "GET", bind(&VelquorService::getBestPeersHandler));
  add("/peers/{id}", "GET", bind(&VelquorService::getPeerHandler));
  add("/peers/{id}", "DELETE", bind(&VelquorService::removePeerHandler));
  add("/metrics", "", makeMetricsHandler(metricsRegistry));
  add("/subnets", "GET", makeSubnetsHandler(*this));
  add("/events", "GET", makeEventsHandler(*this));
  return httpMetrics.observe(std::move(router));
}

}  // namespace velquor
