#include "api/peer_handlers.h"

#include "api/responses.h"
#include "base/text.h"
#include "http/query.h"
#include "registry/peer_json.h"

namespace velquor {
namespace {

constexpr int64_t kDefaultBestCount = 10;

const std::string& pathId(const http::Request& request) { return request.pathVars.at("id"); }

}  // namespace

http::Handler addPeerHandler(PeerRegistry& registry) {
  return [&registry](const http::Request& request, http::Response& response) {
    auto read = readPeerStream(request.body);
    if (!read.ok()) return http::writeError(response, 400, "Invalid JSON");

    auto added = registry.AddPeer(read.value());
    if (!added.ok()) return writeRegistryError(response, added.error());
    writeJson(response, 201, *added.value(), kJsonContentType);
  };
}

http::Handler listPeersHandler(PeerRegistry& registry) {
  return [&registry](const http::Request& request, http::Response& response) {
    const auto query = http::QueryValues::parse(request.query);
    const bool connectedOnly = query.get("connected") == "true";
    const bool validatorsOnly = query.get("validators") == "true";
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
    const int64_t count = parsed ? *parsed : kDefaultBestCount;
    if (const std::string subnet = query.get("subnet"); !subnet.empty()) {
      return writeSharedJson(response, 200, registry.subnetBestPeersJson(subnet, count),
                             kJsonContentType);
    }
    writeSharedJson(response, 200, registry.GetBestPeersJson(count), kJsonContentType);
  };
}

http::Handler getPeerHandler(PeerRegistry& registry) {
  return [&registry](const http::Request& request, http::Response& response) {
    auto found = registry.GetPeerJson(pathId(request));
    if (!found.ok()) return writeRegistryError(response, found.error());
    writeJson(response, 200, *found.value(), kJsonContentType);
  };
}

http::Handler removePeerHandler(PeerRegistry& registry) {
  return [&registry](const http::Request& request, http::Response& response) {
    if (auto removed = registry.RemovePeer(pathId(request)); !removed) {
      return writeRegistryError(response, removed.error());
    }
    writeJson(response, 200, R"({"status":"removed"})");
  };
}

}  // namespace velquor
