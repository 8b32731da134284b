#pragma once
// Where a peer's copy lives in Redis: "peer:" followed by its id, byte for byte, and how long a
// written copy lives.

#include <chrono>
#include <string>
#include <string_view>

namespace velquor {

inline constexpr std::chrono::seconds kPeerCopyExpiry{3600};
inline constexpr std::string_view kPeerKeyPrefix = "peer:";
inline constexpr std::string_view kDiscoveryChannel = "peer_discovery";

inline std::string peerKey(std::string_view id) {
  std::string key(kPeerKeyPrefix);
  key.append(id);
  return key;
}

}  // namespace velquor
