/*
 * One PING round trip per call; any failed reply means not ready.
 */
#include "store/readiness.h"

namespace velquor {

bool storeReady(redis::Client& client) { return client.ping().ok(); }

}  // namespace velquor
