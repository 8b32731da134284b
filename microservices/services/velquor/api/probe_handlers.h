#pragma once
// Probes for operators: /health answers whenever the process serves HTTP, /ready when the store
// answers, /status summarises the peer table and the configuration.

#include <functional>
#include <string>

#include "api/off_loop.h"
#include "base/clock.h"
#include "http/handler.h"
#include "registry/peer_registry.h"

namespace velquor {

// 200 {"status":"healthy"}.
http::Handler healthHandler();
// 200 {"status":"ready"} while `ready` says so, else 503 with the reason "redis unavailable".
// `ready` waits on Redis: it is asked by `handOff`'s threads (api/off_loop.h).
http::Handler readyHandler(std::function<bool()> ready, HandOff handOff);
// 200: the table's counts, the peer limit, `nodeId`, the service's name and `clock`'s time.
http::Handler statusHandler(const PeerRegistry& registry, std::string nodeId,
                            const base::Clock& clock);

}  // namespace velquor
