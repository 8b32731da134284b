/*
 * Builds each refusal with its kind and message together, so callers branch on the kind and never
 * parse text.
 */
#include "registry/registry_error.h"

#include <fmt/format.h>

namespace velquor {

RegistryError RegistryError::peerLimit(int64_t maxPeers) {
  return {Kind::peerLimit, fmt::format("maximum number of peers reached ({})", maxPeers)};
}

RegistryError RegistryError::notFound(std::string_view id) {
  return {Kind::notFound, fmt::format("peer {} not found", id)};
}

}  // namespace velquor
