// Parses arbitrary text as a RATE_LIMIT value: parsing must never crash, and an accepted value
// has a rate and a whole burst within (0, 1e9], the burst at least 1.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "access/rate_limit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = velquor::parseRateLimit(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  const double rate = parsed->perSecond;
  const double burst = parsed->burst;
  if (!(rate > 0 && rate <= 1e9) || !(burst >= 1 && burst <= 1e9) || burst != std::floor(burst)) {
    std::abort();
  }
  return 0;
}
