// Probes for operators: /health answers whenever the process serves HTTP, /ready when Redis answers
// PING, /status summarises the peer table and the configuration.

#include <mutex>

#include "api/responses.h"
#include "json/sorted_object.h"
#include "service.h"

namespace velquor {

void VelquorService::healthHandler(const http::Request&, http::Response& response) {
  writeJson(response, 200, R"({"status":"healthy"})");
}

void VelquorService::readyHandler(const http::Request&, http::Response& response) {
  if (!redis->ping()) {
    writeJson(response, 503, R"({"reason":"redis unavailable","status":"not ready"})");
    return;
  }
  writeJson(response, 200, R"({"status":"ready"})");
}

void VelquorService::statusHandler(const http::Request&, http::Response& response) {
  int64_t total = 0;
  int64_t connected = 0;
  int64_t validators = 0;
  {
    std::shared_lock lock(mu);
    total = static_cast<int64_t>(peers.size());
    for (const auto& [id, peer] : peers) {
      connected += peer.Connected ? 1 : 0;
      validators += peer.IsValidator ? 1 : 0;
    }
  }

  json::SortedObject status;
  status.integer("total_peers", total)
      .integer("connected_peers", connected)
      .integer("validator_peers", validators)
      .integer("max_peers", maxPeers)
      .string("node_id", nodeID)
      .string("service", "velquor")
      .integer("timestamp", clock_.now().seconds);
  std::string body;
  status.appendTo(body);
  writeJson(response, 200, std::move(body), kJsonContentType);
}

}  // namespace velquor
