/*
 * Picks the listener that fits the client's topology and hands it to the caller as an owned
 * InvalidationSource.
 */
#include "redis/key_tracking.h"

#include "redis/cluster_client.h"
#include "redis/cluster_invalidation_listener.h"

namespace redis {

base::Result<std::unique_ptr<InvalidationSource>> trackKeys(Client& client, std::string prefix,
                                                            InvalidationCallbacks callbacks) {
  if (client.options().topology == Topology::cluster) {
    // The topology option does not prove the object's type, so the cast is checked: on a pointer a
    // mismatch gives null, which becomes an error instead of an exception.
    auto* cluster = dynamic_cast<ClusterClient*>(&client);
    if (cluster == nullptr) return base::Error{"redis: client-side caching unavailable: not a cluster client"};
    auto listener = ClusterInvalidationListener::start(*cluster, std::move(prefix), std::move(callbacks));
    if (!listener) return base::Error{listener.error()};
    return std::unique_ptr<InvalidationSource>(std::move(listener).value());
  }
  auto listener = InvalidationListener::start(client.options(), std::move(prefix), std::move(callbacks), &client);
  if (!listener) return base::Error{listener.error()};
  return std::unique_ptr<InvalidationSource>(std::move(listener).value());
}

}  // namespace redis
