/*
 * Checks the real clock's stamp against the C library's time and zone offset, and the choice of
 * clock and the clamping in elapsedNanos with instants built by hand.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

namespace base {
namespace {

TEST(SystemClock, StampsWallTimeLocalOffsetAndMonotonicReading) {
  time_t before = time(nullptr);
  Instant a = systemClock().now();
  Instant b = systemClock().now();
  EXPECT_GE(a.seconds, before);
  EXPECT_LE(a.seconds, before + 2);
  ASSERT_TRUE(a.monotonicNanos && b.monotonicNanos);
  EXPECT_GE(elapsedNanos(a, b), 0);
  tm local{};
  localtime_r(&a.seconds, &local);
  EXPECT_EQ(a.offsetSeconds, local.tm_gmtoff);
}

TEST(ElapsedNanos, PrefersMonotonicReadingsAndSaturates) {
  Instant from;
  from.seconds = 100;
  from.nanos = 900000000;
  Instant to;
  to.seconds = 102;
  to.nanos = 100000000;
  EXPECT_EQ(elapsedNanos(from, to), 1200000000);  // wall only
  from.monotonicNanos = 5;
  EXPECT_EQ(elapsedNanos(from, to), 1200000000);  // one reading is not enough
  to.monotonicNanos = 12;
  EXPECT_EQ(elapsedNanos(from, to), 7);           // the wall clock may have jumped; ignore it
  Instant zero;
  Instant far;
  far.seconds = INT64_MAX / 2;
  // Neither instant has a monotonic reading, so the wall times count: about 4.6e18 seconds are
  // 4.6e27 nanoseconds, well past the int64 maximum of about 9.2e18.
  EXPECT_EQ(elapsedNanos(zero, far), INT64_MAX);
  EXPECT_EQ(elapsedNanos(far, zero), INT64_MIN);
}

}  // namespace
}  // namespace base
