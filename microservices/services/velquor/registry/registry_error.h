#pragma once
// RegistryError: why a registry operation refused, as a kind for the caller to act on (the HTTP
// layer picks its status from it) and the message that reports it ("peer %s not found").

#include <cstdint>
#include <string>
#include <string_view>

namespace velquor {

struct RegistryError {
  enum class Kind {
    peerLimit,  // the table is full and the peer is new or disconnected
    notFound,   // no peer with the id
  };

  Kind kind;
  std::string message;

  // "maximum number of peers reached (%d)"
  static RegistryError peerLimit(int64_t maxPeers);
  // "peer %s not found", the id inserted unchanged
  static RegistryError notFound(std::string_view id);
};

}  // namespace velquor
