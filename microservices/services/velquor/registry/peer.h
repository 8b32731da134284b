#pragma once
// Peer: one network peer known to the service: where it can be reached, whether it counts as
// connected, when the service last heard of it, and what the peer reports about itself. Plain
// data with value semantics; the field names are the record's own names. Not synchronised: the
// peer table guards its records with its lock.

#include <cstdint>
#include <optional>
#include <string>

#include "base/instant.h"
#include "registry/subnet_list.h"

namespace velquor {

struct Peer {
  std::string ID;
  std::string Address;
  int64_t Port = 0;
  std::string NodeID;
  bool Connected = false;
  base::Instant LastSeen;  // zero instant: never set
  std::string Version;
  int64_t Latency = 0;     // milliseconds
  double Uptime = 0;       // percent; never infinite or NaN
  bool IsValidator = false;
  int64_t Stake = 0;
  // No list at all and an empty list are different states, written null and [] respectively.
  std::optional<SubnetList> SubnetIDs;
  int64_t ConnectionAge = 0;  // whole seconds

  // Equality of what the record shows when written: LastSeen by moment and offset (not its
  // monotonic reading), Uptime bit for bit (so 0 and -0 differ).
  friend bool operator==(const Peer& a, const Peer& b);
};

}  // namespace velquor
