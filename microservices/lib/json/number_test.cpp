/*
 * Runs tables of number texts through parseInteger and parseDouble, checking acceptance first and
 * the value only for accepted rows. The rows gather at the edges of both ranges.
 */
#include "json/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace json {
namespace {

TEST(NumberTest, Integers) {
  struct Case {
    const char* in;
    bool ok;
    int64_t want;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"-1", true, -1},
      {"8080", true, 8080},
      {"9223372036854775807", true, std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"80.0", false, 0},
      {"8e1", false, 0},
      {"8E1", false, 0},
      {"1e0", false, 0},
  };
  for (const auto& c : cases) {
    const auto got = parseInteger(c.in);
    // ASSERT leaves the test on a mismatch, so value() is reached only when there is a result.
    ASSERT_EQ(got.ok(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(got.value(), c.want) << c.in;
    }
  }
}

TEST(NumberTest, Doubles) {
  struct Case {
    const char* in;
    bool ok;
    double want;
  };
  // 2.5e-324 lies just above half the smallest denormal (about 4.94e-324), so it rounds up to it,
  // while 1e-400 rounds to zero.
  const Case cases[] = {
      {"99.95", true, 99.95},
      {"-0", true, -0.0},
      {"1e2", true, 100},
      {"1E-7", true, 1e-7},
      {"1e-400", true, 0},
      {"-1e-400", true, -0.0},
      {"2.5e-324", true, std::numeric_limits<double>::denorm_min()},
      {"1.7976931348623157e308", true, std::numeric_limits<double>::max()},
      {"1e400", false, 0},
      {"-1e400", false, 0},
      {"1.8e308", false, 0},
  };
  for (const auto& c : cases) {
    const auto got = parseDouble(c.in);
    ASSERT_EQ(got.ok(), c.ok) << c.in;
    if (!c.ok) continue;
    EXPECT_EQ(got.value(), c.want) << c.in;
    // -0.0 equals 0.0 in the comparison above, so only the sign bit shows that -1e-400 kept its
    // minus.
    EXPECT_EQ(std::signbit(got.value()), std::signbit(c.want)) << c.in;
  }
}

}  // namespace
}  // namespace json
