// The route table, in the order in which routes are tried: "/peers/best" stands before
// "/peers/{id}" so that a GET of it always lists the best peers.

#include "metrics/metrics_handler.h"
#include "service.h"

namespace velquor {

http::Router VelquorService::setupRoutes() {
  auto bind = [this](void (VelquorService::*handler)(const http::Request&, http::Response&)) {
    return [this, handler](const http::Request& request, http::Response& response) {
      (this->*handler)(request, response);
    };
  };

  http::Router router;
  router.add("/health", "GET", bind(&VelquorService::healthHandler));
  router.add("/ready", "GET", bind(&VelquorService::readyHandler));
  router.add("/status", "GET", bind(&VelquorService::statusHandler));
  router.add("/peers", "POST", bind(&VelquorService::addPeerHandler));
  router.add("/peers", "GET", bind(&VelquorService::listPeersHandler));
  router.add("/peers/best", "GET", bind(&VelquorService::getBestPeersHandler));
  router.add("/peers/{id}", "GET", bind(&VelquorService::getPeerHandler));
  router.add("/peers/{id}", "DELETE", bind(&VelquorService::removePeerHandler));
  router.add("/metrics", "", makeMetricsHandler());
  return router;
}

}  // namespace velquor
