#pragma once
// Readiness of the store: whether Redis answers PING now (GET /ready asks at every probe).

#include "redis/client.h"

namespace velquor {

bool storeReady(redis::Client& client);

}  // namespace velquor
