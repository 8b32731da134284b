#pragma once
// Warm restart: at start, the table is filled from the peers' copies that an earlier run left in
// the store, so that it does not start empty.

#include <cstdint>
#include <functional>

#include "base/result.h"
#include "registry/peer_registry.h"
#include "store/restore.h"

namespace velquor {

// Reads the stored copies, keeping at most `room` of them (store/restore.h).
using ScanStoredPeers = std::function<base::Result<StoredPeers>(int64_t room)>;

// Fills the table from the stored copies (up to the peer limit, most recently seen first) and logs
// "Restored N peers from Redis (M skipped)"; a scan stopped by its bound is logged and what it
// found is restored; a failed scan is logged and leaves the table empty. The stored copies enter
// as they are: the sweep ages them from their last_seen.
void restorePeers(PeerRegistry& registry, const ScanStoredPeers& scan);

}  // namespace velquor
