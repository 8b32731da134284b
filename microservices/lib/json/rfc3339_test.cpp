/*
 * Checks the time conversion in both directions: instants written under various offsets and
 * fractions, texts parsed and written back, and texts that must be refused. Comparing the
 * rewritten text covers seconds, nanoseconds and offset at once, since a mistake in one of them
 * would show in the output.
 */
#include "json/rfc3339.h"

#include <gtest/gtest.h>

#include <string>

namespace json {
namespace {

std::string roundTrip(std::string_view text) {
  const auto parsed = parseRfc3339(text);
  // An error text never equals a wanted time, so a refused input fails the comparison and shows
  // its reason.
  if (!parsed.ok()) return "error: " + parsed.error();
  std::string out;
  appendRfc3339(out, parsed.value());
  return out;
}

TEST(Rfc3339Test, WritesInItsOwnOffset) {
  base::Instant t;
  t.seconds = 1748245242;  // 2025-05-26T07:40:42Z
  t.nanos = 500000000;
  t.offsetSeconds = 7200;
  std::string out;
  appendRfc3339(out, t);
  EXPECT_EQ(out, "2025-05-26T09:40:42.5+02:00");

  struct Case {
    int32_t nanos;
    int32_t offset;
    const char* want;
  };
  // The instant stays the same and only fraction and offset change. With +23:59 the local time
  // passes midnight, 07:40:42 + 23:59 = 31:39:42, so the date moves to the 27th.
  const Case cases[] = {
      {0, 0, "2025-05-26T07:40:42Z"},
      {1, 0, "2025-05-26T07:40:42.000000001Z"},
      {123456789, 0, "2025-05-26T07:40:42.123456789Z"},
      {120000000, -(5 * 3600 + 30 * 60), "2025-05-26T02:10:42.12-05:30"},
      {0, 23 * 3600 + 59 * 60, "2025-05-27T07:39:42+23:59"},
      {0, -30 * 60, "2025-05-26T07:10:42-00:30"},
  };
  for (const auto& c : cases) {
    t.nanos = c.nanos;
    t.offsetSeconds = c.offset;
    // Needed because appendRfc3339 adds to what the string already holds.
    out.clear();
    appendRfc3339(out, t);
    EXPECT_EQ(out, c.want);
  }

  out.clear();
  // A default instant is written as the start of year 1, not as 1970.
  appendRfc3339(out, base::Instant{});
  EXPECT_EQ(out, "0001-01-01T00:00:00Z");
}

TEST(Rfc3339Test, ParsesAndWritesBack) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The result differs from the input where the same time has a shorter form: a zero offset
  // becomes Z, trailing zeros go and digits after the ninth are cut. With their offsets, the year
  // 0000 and 9999 cases lie outside those years in UTC, yet must return with the local year
  // intact.
  const Case cases[] = {
      {"2025-05-26T09:40:42Z", "2025-05-26T09:40:42Z"},
      {"2025-05-26T09:40:42+00:00", "2025-05-26T09:40:42Z"},
      {"2025-05-26T09:40:42-00:00", "2025-05-26T09:40:42Z"},
      {"2025-05-26T09:40:42.500+02:00", "2025-05-26T09:40:42.5+02:00"},
      {"2025-05-26T09:40:42.000Z", "2025-05-26T09:40:42Z"},
      {"2025-05-26T09:40:42.1234567891234Z", "2025-05-26T09:40:42.123456789Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"0000-01-01T00:00:00+01:00", "0000-01-01T00:00:00+01:00"},
      {"9999-12-31T23:59:59.999999999-23:59", "9999-12-31T23:59:59.999999999-23:59"},
      {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00Z"},
      {"2000-02-29T12:00:00Z", "2000-02-29T12:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundTrip(c.in), c.want) << c.in;

  const auto zero = parseRfc3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(zero.ok());
  EXPECT_TRUE(zero->isZero());
}

TEST(Rfc3339Test, RefusesOutOfRangeAndLooseForms) {
  // The layout cases include texts that stop early, such as "+01" without minutes, which also test
  // the bounds checks. 1900 fails as a century not divisible by 400, while 2000-02-29 is accepted
  // above.
  const char* bad[] = {
      "",
      "2025-05-26",
      "2025-05-26T09:40:42",        // no offset
      "2025-05-26 09:40:42Z",       // space instead of T
      "2025-05-26t09:40:42Z",
      "2025-05-26T09:40:42z",
      "2025-05-26T9:40:42Z",        // one-digit hour
      "2025-05-26T09:40:42,5Z",     // comma before the fraction
      "2025-05-26T09:40:42.Z",      // empty fraction
      "2025-13-01T00:00:00Z",
      "2025-00-01T00:00:00Z",
      "2025-04-31T00:00:00Z",
      "2025-02-29T00:00:00Z",       // not a leap year
      "1900-02-29T00:00:00Z",
      "2025-05-00T00:00:00Z",
      "2025-05-26T24:00:00Z",
      "2025-05-26T23:60:00Z",
      "2025-05-26T23:59:60Z",       // leap seconds refused
      "2025-05-26T09:40:42+24:00",
      "2025-05-26T09:40:42+01:60",
      "2025-05-26T09:40:42+0100",
      "2025-05-26T09:40:42+01",
      "2025-05-26T09:40:42Zx",
      "2025-05-26T09:40:42+01:00 ",
      "+2025-05-26T09:40:42Z",
      "-001-05-26T09:40:42Z",
  };
  for (const char* text : bad) EXPECT_FALSE(parseRfc3339(text).ok()) << text;
}

}  // namespace
}  // namespace json
