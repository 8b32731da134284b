#include "api/subnet_handlers.h"

#include <mutex>
#include <shared_mutex>

#include "api/responses.h"
#include "registry/record_array.h"
#include "registry/subnet_view.h"
#include "registry/table_rules.h"
#include "service.h"

namespace velquor {
namespace {

// The answer body of `records`, taken from their encodings after the lock is released.
template <class Select>
Encoding answerOf(VelquorService& service, Select&& select) {
  std::vector<Encoding> encodings;
  {
    std::shared_lock lock(service.mu);
    for (const TableRecord* record : select()) encodings.push_back(record->json);
  }
  return std::make_shared<const std::string>(recordArray(encodings, "\n"));
}

}  // namespace

Encoding subnetPeersJson(VelquorService& service, std::string_view subnet, bool connectedOnly,
                         bool validatorsOnly) {
  return answerOf(service, [&] {
    return keepSubnet(listedPeers(service.peers, connectedOnly, validatorsOnly), subnet);
  });
}

Encoding subnetBestPeersJson(VelquorService& service, std::string_view subnet, int64_t count) {
  return answerOf(service, [&] {
    return bestPeers(service.peers, count,
                     [&](const Peer& peer) { return inSubnet(peer, subnet); });
  });
}

http::Handler makeSubnetsHandler(VelquorService& service) {
  return [&service](const http::Request&, http::Response& response) {
    std::map<std::string, SubnetCount, std::less<>> counts;
    {
      std::shared_lock lock(service.mu);
      counts = countSubnets(service.peers);
    }
    response.setHeader("Content-Type", kJsonContentType);
    response.status = 200;
    response.body = subnetsJson(counts);
  };
}

}  // namespace velquor
