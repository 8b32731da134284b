/*
 * Derives the wall and monotonic readings from one elapsed count under a mutex, so both move
 * together and only through advance().
 */
#include "registry/testing/manual_clock.h"

namespace velquor::testing {
namespace {

// 2025-05-26T09:40:42+02:00
constexpr int64_t kStartSeconds = 1748245242;
constexpr int32_t kOffsetSeconds = 2 * 3600;
constexpr int64_t kStartMonotonic = 1'000'000'000'000;

}  // namespace

base::Instant ManualClock::now() const {
  std::lock_guard lock(mutex_);
  base::Instant instant;
  instant.seconds = kStartSeconds + elapsed_ / 1'000'000'000;
  // With 1.5 s elapsed, the seconds grow by 1 and nanos is 500,000,000.
  instant.nanos = static_cast<int32_t>(elapsed_ % 1'000'000'000);
  instant.offsetSeconds = kOffsetSeconds;
  instant.monotonicNanos = kStartMonotonic + elapsed_;
  return instant;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  elapsed_ += by.count();
}

}  // namespace velquor::testing
