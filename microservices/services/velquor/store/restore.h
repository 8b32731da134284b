#pragma once
// Warm restart: the peers' copies that an earlier run left in Redis, read back at start so that the
// table does not start empty. Keys are found with SCAN (never KEYS, which would stall the server on
// a large database) and read with pipelined GETs.

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "redis/client.h"
#include "registry/peer.h"

namespace velquor {

// The stored copies found: those that decode as peer records whose id matches their key, and how
// many did not (undecodable, another id, or gone between the scan and the read).
struct StoredPeers {
  std::vector<Peer> peers;
  int64_t undecodable = 0;
};

// Scans every "peer:*" key of the server and reads the copies. Fails with the first command error.
base::Result<StoredPeers> scanStoredPeers(redis::Client& client);

// Chooses the copies that enter a table with room for `maxPeers`: the most recently seen first.
// Returns them; `skipped` receives the number left out for lack of room.
std::vector<Peer> choosePeersToRestore(std::vector<Peer> stored, int64_t maxPeers,
                                       int64_t& skipped);

class VelquorService;

// Fills the service's table from the stored copies (up to its peer limit, most recently seen
// first) and logs "Restored N peers from Redis (M skipped)"; a failed scan is logged and leaves
// the table empty. The stored copies enter as they are: the sweep ages them from their last_seen.
void restorePeers(VelquorService& service);

}  // namespace velquor
