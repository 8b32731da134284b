#pragma once
// The discovery announcement: one compact JSON object naming the connected peers and the
// announcing node, {"peers":[{"address":..,"id":..,"node_id":..,"port":..},...],"source":..,
// "timestamp":..}, members in byte order of their names, no line feed at the end. Each peer's entry
// is the one the table keeps (announcementEntry, registry/peer_json.h).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/instant.h"

namespace velquor {

// The message naming the given entries in their order.
std::string discoveryMessage(const std::vector<std::shared_ptr<const std::string>>& entries,
                             std::string_view source, const base::Instant& at);

}  // namespace velquor
