/*
 * Sends one announcement through the caller's client, and returns nothing to check.
 */
#include "store/discovery.h"

#include "store/peer_key.h"

namespace velquor {

void publishDiscovery(redis::Client& client, const std::string& message) {
  (void)client.publish(kDiscoveryChannel, message);
}

}  // namespace velquor
