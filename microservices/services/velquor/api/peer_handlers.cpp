// The peer endpoints: each request becomes one registry operation and its outcome one answer.

#include "api/responses.h"
#include "base/text.h"
#include "api/subnet_handlers.h"
#include "http/query.h"
#include "registry/peer_json.h"
#include "service.h"

namespace velquor {
namespace {

constexpr int64_t kDefaultBestCount = 10;

const std::string& pathId(const http::Request& request) { return request.pathVars.at("id"); }

}  // namespace

void VelquorService::addPeerHandler(const http::Request& request, http::Response& response) {
  auto read = readPeerStream(request.body);
  if (!read.ok()) return http::writeError(response, 400, "Invalid JSON");

  auto added = AddPeer(read.value());
  if (!added.ok()) return writeRegistryError(response, added.error());
  writeJson(response, 201, *added.value(), kJsonContentType);
}

void VelquorService::listPeersHandler(const http::Request& request, http::Response& response) {
  const auto query = http::QueryValues::parse(request.query);
  const bool connectedOnly = query.get("connected") == "true";
  const bool validatorsOnly = query.get("validators") == "true";
  if (const std::string subnet = query.get("subnet"); !subnet.empty()) {
    return writeSharedJson(response, 200,
                           subnetPeersJson(*this, subnet, connectedOnly, validatorsOnly),
                           kJsonContentType);
  }
  writeSharedJson(response, 200, ListPeersJson(connectedOnly, validatorsOnly), kJsonContentType);
}

void VelquorService::getBestPeersHandler(const http::Request& request, http::Response& response) {
  const auto query = http::QueryValues::parse(request.query);
  auto parsed = base::text::parseDecimal(query.get("count"));
  const int64_t count = parsed ? *parsed : kDefaultBestCount;
  if (const std::string subnet = query.get("subnet"); !subnet.empty()) {
    return writeSharedJson(response, 200, subnetBestPeersJson(*this, subnet, count),
                           kJsonContentType);
  }
  writeSharedJson(response, 200, GetBestPeersJson(count), kJsonContentType);
}

void VelquorService::getPeerHandler(const http::Request& request, http::Response& response) {
  auto found = GetPeerJson(pathId(request));
  if (!found.ok()) return writeRegistryError(response, found.error());
  writeJson(response, 200, *found.value(), kJsonContentType);
}

void VelquorService::removePeerHandler(const http::Request& request, http::Response& response) {
  if (auto removed = RemovePeer(pathId(request)); !removed) {
    return writeRegistryError(response, removed.error());
  }
  writeJson(response, 200, R"({"status":"removed"})");
}

}  // namespace velquor
