#pragma once
// The retry policy: which failures are worth another attempt and how long to pause before it.
// Pure functions, safe from any thread.

#include <random>

#include "redis/failure.h"
#include "redis/options.h"

namespace redis {

// End of stream, network failures, write/read time-outs and the server replies that announce a
// passing condition (too many clients, loading, read-only replica, cluster down, try again).
// Dial and pool time-outs, an open breaker, protocol faults and other error replies are final.
bool isRetryable(const Failure& failure);

// Pause before retry `retry` (1 for the first): min + random(0 .. min * 2^retry), at most max.
// Zero when either bound is negative.
Duration retryBackoff(int retry, Duration min, Duration max, std::mt19937_64& random);

}  // namespace redis
