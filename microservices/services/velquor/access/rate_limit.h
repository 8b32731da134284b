#pragma once
// RATE_LIMIT: `<requests per second>[/<burst>]`. The rate is a positive decimal number (`10`,
// `0.5`); the burst, how many requests a client may make at once after a quiet spell, a positive
// whole number, by default the rate rounded up (at least 1). Both at most 1,000,000,000.

#include <string_view>

#include "base/result.h"

namespace velquor {

struct RateLimit {
  double perSecond = 0;
  double burst = 0;
};

// Fails with a text that says what the value must look like (without naming the variable).
base::Result<RateLimit> parseRateLimit(std::string_view text);

}  // namespace velquor
