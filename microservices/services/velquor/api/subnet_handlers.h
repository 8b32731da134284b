#pragma once
// GET /subnets: the peer counts of every subnet that some peer lists. (The subnet filter of
// GET /peers and GET /peers/best is in api/peer_handlers.h.)

#include <string>

#include "http/handler.h"
#include "registry/peer_registry.h"
#include "registry/subnet_view.h"

namespace velquor {

// The /subnets body: a JSON object keyed by subnet id (ascending), each value
// {"connected":N,"total":N,"validators":N}, then a line feed.
std::string subnetsJson(const SubnetCounts& counts);

// 200, the counts of every subnet as JSON.
http::Handler subnetsHandler(const PeerRegistry& registry);

}  // namespace velquor
