/*
 * Turns each peer request into one registry call and writes the outcome as JSON or as the
 * registry's error. List and best-peer requests are answered before the handler returns, while
 * adding and removing defer the response and finish it from the registry's completion callback. A
 * lookup goes through answerOffLoop only when the registry has no result at hand. The handlers
 * hold the registry by reference, so it must outlive them.
 */
#include "api/peer_handlers.h"

#include "api/responses.h"
#include "base/text.h"
#include "http/query.h"
#include "registry/peer_json.h"

namespace velquor {
namespace {

constexpr int64_t kDefaultBestCount = 10;

const std::string& pathId(const http::Request& request) { return request.pathVars.at("id"); }

void writeFound(http::Response& response, const base::Result<Encoding, RegistryError>& found) {
  if (!found.ok()) return writeRegistryError(response, found.error());
  writeJson(response, 200, *found.value(), kJsonContentType);
}

}  // namespace

http::Handler addPeerHandler(PeerRegistry& registry) {
  return [&registry](const http::Request& request, http::Response& response) {
    auto read = readPeerStream(request.body);
    // Answered directly, before anything is deferred or the registry is called.
    if (!read.ok()) return http::writeError(response, 400, "Invalid JSON");

    registry.AddPeerThen(
        std::move(read.value()),
        [deferred = response.defer()](base::Result<Encoding, RegistryError> added) {
          // The callback fills a response of its own, because the handler's `response` is a
          // reference that may be gone by the time it runs.
          http::Response answer;
          if (added.ok()) {
            writeJson(answer, 201, *added.value(), kJsonContentType);
          } else {
            writeRegistryError(answer, added.error());
          }
          deferred.finish(std::move(answer));
        });
  };
}

http::Handler listPeersHandler(PeerRegistry& registry) {
  return [&registry](const http::Request& request, http::Response& response) {
    const auto query = http::QueryValues::parse(request.query);
    // Only the exact text "true" turns a filter on; "1" or "TRUE" leaves it off.
    const bool connectedOnly = query.get("connected") == "true";
    const bool validatorsOnly = query.get("validators") == "true";
    // An empty `subnet` counts as absent and lists the whole table.
    if (const std::string subnet = query.get("subnet"); !subnet.empty()) {
      return writeSharedJson(response, 200,
                             registry.subnetPeersJson(subnet, connectedOnly, validatorsOnly),
                             kJsonContentType);
    }
    writeSharedJson(response, 200, registry.ListPeersJson(connectedOnly, validatorsOnly),
                    kJsonContentType);
  };
}

http::Handler getBestPeersHandler(PeerRegistry& registry) {
  return [&registry](const http::Request& request, http::Response& response) {
    const auto query = http::QueryValues::parse(request.query);
    auto parsed = base::text::parseDecimal(query.get("count"));
    // `count=25` gives 25, while `count=abc` gives 10.
    const int64_t count = parsed ? *parsed : kDefaultBestCount;
    if (const std::string subnet = query.get("subnet"); !subnet.empty()) {
      return writeSharedJson(response, 200, registry.subnetBestPeersJson(subnet, count),
                             kJsonContentType);
    }
    writeSharedJson(response, 200, registry.GetBestPeersJson(count), kJsonContentType);
  };
}

http::Handler getPeerHandler(PeerRegistry& registry, HandOff handOff) {
  return [&registry, handOff = std::move(handOff)](const http::Request& request,
                                                   http::Response& response) {
    const std::string& id = pathId(request);
    // A result at hand may also be an error; either way it ends the request here, with nothing
    // deferred.
    if (auto atHand = registry.GetPeerJsonAtHand(id)) return writeFound(response, *atHand);
    // The capture copies the string behind `id`, since the call may run after the request is gone.
    answerOffLoop(response, handOff, [&registry, id](http::Response& answer) {
      writeFound(answer, registry.GetPeerJson(id));
    });
  };
}

http::Handler removePeerHandler(PeerRegistry& registry) {
  return [&registry](const http::Request& request, http::Response& response) {
    registry.RemovePeerThen(
        pathId(request),
        [deferred = response.defer()](base::Result<void, RegistryError> removed) {
          http::Response answer;
          if (removed.ok()) {
            writeJson(answer, 200, R"({"status":"removed"})");
          } else {
            writeRegistryError(answer, removed.error());
          }
          deferred.finish(std::move(answer));
        });
  };
}

}  // namespace velquor
