#pragma once
// The per-subnet views of the table: the subnet filter of GET /peers and GET /peers/best, and
// GET /subnets with the peer counts of every subnet. Filtered answers are built for each request
// (never kept, so they neither come from nor replace the kept unfiltered answers).

#include <cstdint>
#include <string_view>

#include "http/handler.h"
#include "registry/peer_table.h"

namespace velquor {

class VelquorService;

// The /peers answer body restricted to the peers of `subnet`.
Encoding subnetPeersJson(VelquorService& service, std::string_view subnet, bool connectedOnly,
                         bool validatorsOnly);

// The /peers/best answer body ranked among the connected peers of `subnet` only.
Encoding subnetBestPeersJson(VelquorService& service, std::string_view subnet, int64_t count);

// GET /subnets: 200, the counts of every subnet as JSON.
http::Handler makeSubnetsHandler(VelquorService& service);

}  // namespace velquor
