#pragma once
// The maintenance sweep, every two minutes: ages connected peers, marks peers disconnected after
// five minutes without news and drops them after thirty (PeerRegistry::sweep), then counts the
// time-outs and logs every peer timed out or dropped, after the table lock is released.

#include "prom/counter.h"
#include "registry/peer_registry.h"

namespace velquor {

// One pass; `connectionErrors` counts the peers it timed out.
void sweepOnce(PeerRegistry& registry, prom::Counter& connectionErrors);

}  // namespace velquor
