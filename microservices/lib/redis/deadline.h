#pragma once
// Time arithmetic that saturates instead of overflowing: any setting may be as long as the duration
// type allows ("no limit" in practice), so sums of durations and deadlines computed from "now" stop
// at the far end of the clock. Pure functions, safe from any thread.

#include <chrono>
#include <optional>

#include "redis/options.h"

namespace redis {

using Clock = std::chrono::steady_clock;

// a + b for non-negative durations, at most Duration::max().
inline Duration addSaturating(Duration a, Duration b) {
  return b > Duration::max() - a ? Duration::max() : a + b;
}

// `from` + `timeout` for a non-negative timeout, at most the clock's last instant.
inline Clock::time_point deadlineAfter(Duration timeout, Clock::time_point from = Clock::now()) {
  auto room = Clock::time_point::max() - from;
  return timeout >= room ? Clock::time_point::max() : from + std::chrono::duration_cast<Clock::duration>(timeout);
}

// No deadline for a negative timeout ("no limit"), else deadlineAfter(timeout).
inline std::optional<Clock::time_point> optionalDeadline(Duration timeout) {
  if (timeout < Duration::zero()) return std::nullopt;
  return deadlineAfter(timeout);
}

}  // namespace redis
