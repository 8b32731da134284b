#pragma once
// Clocks: the source of the service's time stamps. The system clock stamps an Instant with the
// wall time, the host's local zone offset at that moment and a steady-clock reading, so that the
// time between two stamps can be measured on a clock that never jumps. Tests inject their own
// Clock. Thread-safe: systemClock() may be read from any thread.

#include <cstdint>

#include "base/instant.h"

namespace base {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
};

// The host's clock: wall time with local offset plus a monotonic reading.
const Clock& systemClock();

// Nanoseconds from `from` to `to`: from the monotonic readings when both carry one, else from the
// wall times; saturates at the int64 range.
int64_t elapsedNanos(const Instant& from, const Instant& to);

}  // namespace base
