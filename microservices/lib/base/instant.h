#pragma once
// Instant: a point in time to the nanosecond together with the zone offset it is written in. Instants
// stamped by the service's own clock also carry a monotonic reading, so that elapsed time can be
// measured on a clock that never jumps; instants read from text carry none.

#include <compare>
#include <cstdint>
#include <optional>

namespace base {

struct Instant {
  // Seconds since 1970-01-01T00:00:00Z (negative before it) and the nanoseconds within that second.
  // The default is the zero instant, 0001-01-01T00:00:00Z, which means "never set".
  static constexpr int64_t kZeroSeconds = -62135596800;

  int64_t seconds = kZeroSeconds;
  int32_t nanos = 0;            // 0 to 999999999
  int32_t offsetSeconds = 0;    // east of UTC, written with the instant
  std::optional<int64_t> monotonicNanos;  // steady-clock reading taken with the stamp

  bool isZero() const { return seconds == kZeroSeconds && nanos == 0; }

  // Equality of what the instant shows: the moment and the offset, not the monotonic reading.
  friend bool operator==(const Instant& a, const Instant& b) {
    return a.seconds == b.seconds && a.nanos == b.nanos && a.offsetSeconds == b.offsetSeconds;
  }
};

}  // namespace base
