#pragma once
// The discovery announcements, once a minute: the connected peers, as one compact JSON object
// {"peers":[{"address":..,"id":..,"node_id":..,"port":..},...],"source":..,"timestamp":..},
// members in byte order of their names, no line feed at the end. Each peer's entry
// (announcementEntry) is made by the table at every change of the record and kept with it; the
// entries are taken under the registry's read lock, the message is joined and published without
// any lock held. An empty listing publishes nothing; a failed publication is dropped and the next
// minute tries afresh.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/instant.h"
#include "registry/encoding.h"
#include "registry/peer.h"
#include "registry/peer_registry.h"

namespace velquor {

// The peer's entry: {"address":..,"id":..,"node_id":..,"port":..}.
std::string announcementEntry(const Peer& peer);

// The message naming the given entries in their order.
std::string discoveryMessage(const std::vector<Encoding>& entries, std::string_view source,
                             const base::Instant& at);

// Sends one announcement on its way (store/discovery.h puts it on the Redis channel).
using PublishAnnouncement = std::function<void(const std::string& message)>;

// One pass: announces the connected peers as node `source`, stamped with `clock`'s time.
void announceOnce(const PeerRegistry& registry, std::string_view source, const base::Clock& clock,
                  const PublishAnnouncement& publish);

}  // namespace velquor
