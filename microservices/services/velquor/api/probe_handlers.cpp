// Probes for operators: /health answers whenever the process serves HTTP, /ready when Redis answers
// PING, /status summarises the peer table and the configuration.

#include <mutex>

#include "api/responses.h"
#include "json/writer.h"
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

  // Members in byte order of their names.
  std::string body;
  json::Writer writer(body);
  writer.beginObject();
  writer.key("connected_peers");
  writer.integer(connected);
  writer.key("max_peers");
  writer.integer(maxPeers);
  writer.key("node_id");
  writer.string(nodeID);
  writer.key("service");
  writer.string("velquor");
  writer.key("timestamp");
  writer.integer(clock_.now().seconds);
  writer.key("total_peers");
  writer.integer(total);
  writer.key("validator_peers");
  writer.integer(validators);
  writer.endObject();
  writeJson(response, 200, std::move(body), kJsonContentType);
}

}  // namespace velquor
