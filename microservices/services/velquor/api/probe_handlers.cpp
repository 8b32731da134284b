/*
 * Builds the probe handlers as closures that carry what they need, for setupRoutes to put in the
 * route table. The health answer is a constant, the readiness answer is worked out inside
 * answerOffLoop because its check waits on Redis, and the status answer is put together in place
 * from the registry and the clock.
 */
#include "api/probe_handlers.h"

#include <memory>

#include "api/responses.h"
#include "json/sorted_object.h"

namespace velquor {

http::Handler healthHandler() {
  return [](const http::Request&, http::Response& response) {
    writeJson(response, 200, R"({"status":"healthy"})");
  };
}

http::Handler readyHandler(std::function<bool()> ready, HandOff handOff) {
  // Shared with the calls in progress, which may end after the route table is gone.
  auto shared = std::make_shared<const std::function<bool()>>(std::move(ready));
  return [ready = std::move(shared), handOff = std::move(handOff)](const http::Request&,
                                                                   http::Response& response) {
    // Captures a copy of the shared pointer, not of the function, so the call keeps the check
    // alive by itself at the cost of one reference count.
    answerOffLoop(response, handOff, [ready](http::Response& answer) {
      if (!(*ready)()) {
        writeJson(answer, 503, R"({"reason":"redis unavailable","status":"not ready"})");
        return;
      }
      writeJson(answer, 200, R"({"status":"ready"})");
    });
  };
}

http::Handler statusHandler(const PeerRegistry& registry, std::string nodeId,
                            const base::Clock& clock) {
  // The registry and the clock are held by reference and must outlive the handler; the node id is
  // moved in and belongs to it.
  return [&registry, nodeId = std::move(nodeId), &clock](const http::Request&,
                                                         http::Response& response) {
    const PeerCounts counts = registry.countPeers();
    json::SortedObject status;
    status.integer("total_peers", counts.total)
        .integer("connected_peers", counts.connected)
        .integer("validator_peers", counts.validators)
        .integer("max_peers", registry.maxPeers())
        .string("node_id", nodeId)
        .string("service", "velquor")
        .integer("timestamp", clock.now().seconds);
    std::string body;
    status.appendTo(body);
    writeJson(response, 200, std::move(body), kJsonContentType);
  };
}

}  // namespace velquor
