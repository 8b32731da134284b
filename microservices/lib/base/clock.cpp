/*
 * Stamps instants from the host's clocks and measures the time between two of them. Callers share
 * one stateless clock object, built on first use. Differences are formed in 128-bit arithmetic and
 * clamped only at the end, so even the widest span cannot wrap around.
 */
#include "base/clock.h"

#include <chrono>
#include <ctime>
#include <limits>

namespace base {
namespace {

class SystemClock final : public Clock {
 public:
  Instant now() const override {
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    auto steady = std::chrono::steady_clock::now().time_since_epoch();
    std::tm local{};
    localtime_r(&wall.tv_sec, &local);
    Instant instant;
    instant.seconds = wall.tv_sec;
    instant.nanos = static_cast<int32_t>(wall.tv_nsec);
    instant.offsetSeconds = static_cast<int32_t>(local.tm_gmtoff);
    instant.monotonicNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(steady).count();
    return instant;
  }
};

int64_t saturate(__int128 value) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (value > kMax) return kMax;
  if (value < kMin) return kMin;
  return static_cast<int64_t>(value);
}

}  // namespace

const Clock& systemClock() {
  static const SystemClock clock;
  return clock;
}

int64_t elapsedNanos(const Instant& from, const Instant& to) {
  if (from.monotonicNanos && to.monotonicNanos) {
    return saturate(static_cast<__int128>(*to.monotonicNanos) - *from.monotonicNanos);
  }
  __int128 seconds = static_cast<__int128>(to.seconds) - from.seconds;
  // The nanosecond part may be negative and then borrows from the seconds: 100 s 900000000 ns to
  // 102 s 100000000 ns gives 2000000000 - 800000000 = 1200000000.
  return saturate(seconds * 1000000000 + (to.nanos - from.nanos));
}

}  // namespace base
