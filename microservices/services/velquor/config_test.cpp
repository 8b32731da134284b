/*
 * Runs parseMaxPeers over a table of texts, from signs and leading zeros to both ends of the
 * signed 64-bit range and one step past the upper one.
 */
#include "config.h"

#include <gtest/gtest.h>

namespace velquor {
namespace {

TEST(ParseMaxPeers, TakesSignedDecimalsAndFallsBackTo100) {
  const struct {
    const char* text;
    int64_t expected;
  } cases[] = {
      {"7", 7},
      {"+7", 7},
      {"0", 0},
      {"-5", -5},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"abc", 100},
      {" 7", 100},
      {"7 ", 100},
      {"7.0", 100},
      {"1_000", 100},
      {"1e3", 100},
      {"0x10", 100},
      {"+", 100},
      {"9223372036854775808", 100},
      {"99999999999999999999", 100},
  };
  for (const auto& c : cases) {
    // The text is quoted in the failure message so that stray spaces show.
    EXPECT_EQ(parseMaxPeers(c.text), c.expected) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace velquor
