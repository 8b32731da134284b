#pragma once
// The discovery announcement: one compact JSON object naming the connected peers and the
// announcing node, {"peers":[{"address":..,"id":..,"node_id":..,"port":..},...],"source":..,
// "timestamp":..}, members in byte order of their names, no line feed at the end.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/instant.h"
#include "registry/peer.h"

namespace velquor {

// One peer's entry: {"address":..,"id":..,"node_id":..,"port":..}.
std::string announcementEntry(const Peer& peer);

// The message naming the given entries in their order.
std::string discoveryMessage(const std::vector<std::shared_ptr<const std::string>>& entries,
                             std::string_view source, const base::Instant& at);

}  // namespace velquor
