#pragma once
// Test support: a clock that stands still until advanced, and a poll for conditions that follow
// asynchronously.

#include <chrono>
#include <cstdint>
#include <mutex>

#include "base/clock.h"
#include "base/testing/eventually.h"

namespace velquor::testing {

// Its instants carry a monotonic reading, as the service's own stamps do, and the offset +02:00.
// It starts at 2025-05-26T09:40:42+02:00.
class ManualClock : public base::Clock {
 public:
  base::Instant now() const override;
  void advance(std::chrono::nanoseconds by);

 private:
  mutable std::mutex mutex_;
  int64_t elapsed_ = 0;
};

// For events that follow asynchronously (the store's writes, Redis's invalidations): polls until
// they hold, never as a time bound.
using base::testing::eventually;

}  // namespace velquor::testing
