#pragma once
// trackKeys: the invalidations that keep a local cache of a client's keys exact, whatever the
// client's topology: one InvalidationListener opened through the client (on Sentinel it follows
// the primary), or on a cluster a ClusterInvalidationListener with a link to every primary.

#include <memory>
#include <string>

#include "base/result.h"
#include "redis/client.h"
#include "redis/invalidation_listener.h"
#include "redis/invalidation_source.h"

namespace redis {

// Tracks the keys starting with `prefix` (every key when empty), calling `callbacks` as
// invalidation_listener.h tells. Fails as InvalidationListener::start does (a server refusing
// tracking), and on a cluster topology whose client is not a ClusterClient. `client` must outlive
// the result.
base::Result<std::unique_ptr<InvalidationSource>> trackKeys(Client& client, std::string prefix,
                                                            InvalidationCallbacks callbacks);

}  // namespace redis
