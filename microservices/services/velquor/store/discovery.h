#pragma once
// Where the discovery announcements go: the Redis publish/subscribe channel "peer_discovery".

#include <string>

#include "redis/client.h"

namespace velquor {

// Publishes `message` on the channel; the outcome is not looked at (the next announcement tries
// afresh).
void publishDiscovery(redis::Client& client, const std::string& message);

}  // namespace velquor
