#pragma once
// The discovery announcement: one compact JSON object naming the connected peers and the
// announcing node, {"peers":[{"address":..,"id":..,"node_id":..,"port":..},...],"source":..,
// "timestamp":..}, members in byte order of their names, no line feed at the end.

#include <string>
#include <string_view>
#include <vector>

#include "base/instant.h"
#include "registry/peer.h"

namespace velquor {

std::string discoveryMessage(const std::vector<Peer>& peers, std::string_view source,
                             const base::Instant& at);

}  // namespace velquor
