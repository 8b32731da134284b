/*
 * Turns a descriptor limit into a connection bound: 1024 gives 922, 100 gives 36, and 64 or less
 * gives 1.
 */
#include "http/server_options.h"

#include <algorithm>
#include <limits>

namespace http {

size_t connectionBoundFor(uint64_t descriptorLimit) {
  constexpr uint64_t kMinReserve = 64;
  uint64_t reserve = std::max(descriptorLimit / 10, kMinReserve);
  if (descriptorLimit <= reserve) return 1;
  return static_cast<size_t>(
      std::min<uint64_t>(descriptorLimit - reserve, std::numeric_limits<size_t>::max()));
}

}  // namespace http
