/*
 * Compares peers field by field; Uptime is compared through its bits because == on doubles takes 0
 * and -0 as equal, though the two are written differently.
 */
#include "registry/peer.h"

#include <bit>

namespace velquor {

bool operator==(const Peer& a, const Peer& b) {
  return a.ID == b.ID && a.Address == b.Address && a.Port == b.Port && a.NodeID == b.NodeID &&
         a.Connected == b.Connected && a.LastSeen == b.LastSeen && a.Version == b.Version &&
         a.Latency == b.Latency &&
         std::bit_cast<uint64_t>(a.Uptime) == std::bit_cast<uint64_t>(b.Uptime) &&
         a.IsValidator == b.IsValidator && a.Stake == b.Stake && a.SubnetIDs == b.SubnetIDs &&
         a.ConnectionAge == b.ConnectionAge;
}

}  // namespace velquor
