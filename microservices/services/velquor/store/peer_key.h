#pragma once
// Where a peer's copy lives in Redis: "peer:" followed by its id, byte for byte, how long a
// written copy lives, and how large a copy read back may be.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace velquor {

inline constexpr std::chrono::seconds kPeerCopyExpiry{3600};
inline constexpr std::string_view kPeerKeyPrefix = "peer:";
inline constexpr std::string_view kDiscoveryChannel = "peer_discovery";
// The largest value a GET of a copy may bring back; a larger reply closes its connection and the
// lookup answers the table. The largest record this service writes is about 6 MiB (a 1 MiB body
// whose every byte is written as a six-byte escape).
inline constexpr int64_t kMaxStoredCopyBytes = int64_t{16} << 20;

inline std::string peerKey(std::string_view id) {
  std::string key(kPeerKeyPrefix);
  key.append(id);
  return key;
}

}  // namespace velquor
