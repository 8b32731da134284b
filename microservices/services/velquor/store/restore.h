#pragma once
// The peers' copies that an earlier run left in Redis, read back for the warm restart (jobs/).
// Keys are found with SCAN (never KEYS, which would stall the server on a large database) and read
// with pipelined GETs. Memory stays bounded whatever Redis holds or
// sends: only the most recently seen copies that fit the table are kept while the scan goes on,
// and the scan stops after a bound of pages or time.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "redis/client.h"
#include "registry/peer.h"

namespace velquor {

// How far a scan goes: a server that answers page after page (a huge database, or a cursor that
// never comes back to 0) is left after this many SCAN pages in all, or this long.
struct ScanBounds {
  int64_t maxPages = 100000;  // of up to 512 keys each
  std::chrono::nanoseconds maxTime = std::chrono::seconds(60);
};

// What a scan found.
struct StoredPeers {
  // The most recently seen copies that decode as peer records whose id matches their key, at most
  // the room given, most recent first.
  std::vector<Peer> peers;
  int64_t undecodable = 0;  // undecodable, another id, or gone between the scan and the read
  int64_t leftOut = 0;      // decodable copies left out for lack of room
  int64_t pages = 0;        // SCAN pages read
  std::string stoppedBy;    // the bound that stopped the scan ("100000 pages", "60 s"); empty: none
};

// Scans every "peer:*" key of the server (of every primary on a cluster) and reads the copies,
// keeping the `room` most recently seen. Fails with the first command error.
base::Result<StoredPeers> scanStoredPeers(redis::Client& client, int64_t room, ScanBounds bounds = {});

}  // namespace velquor
