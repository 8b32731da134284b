/*
 * Checks quote, parseDuration and parseInteger against tables of inputs, covering accepted forms,
 * refused forms and the edges of the 64-bit range. SCOPED_TRACE names the input in the parser
 * loops, so a failure shows which text caused it.
 */
#include "redis/url_option_text.h"

#include <gtest/gtest.h>

namespace redis {
namespace {

using namespace std::chrono_literals;

TEST(Quote, EscapesWhatIsNotPrintable) {
  // The string with NUL in it needs an explicit length, since a plain literal would end at its
  // first byte.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r\a\b\f\v", "\"\\n\\t\\r\\a\\b\\f\\v\""},
      {std::string("\x00\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"\xC2\x85", "\"\\u0085\""},
      {"\xE2\x80\xA8", "\"\\u2028\""},
      {"\xED\xA0\x80", "\"\\xed\\xa0\\x80\""},  // an encoded surrogate is not UTF-8
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quote(in), out);
}

TEST(ParseDuration, AcceptedForms) {
  const std::pair<const char*, Duration> cases[] = {
      {"0", 0s},        {"-0", 0s},         {"1ns", 1ns},     {"1us", 1us},      {"1\xC2\xB5s", 1us},
      {"1\xCE\xBCs", 1us}, {"250ms", 250ms},  {"1.5s", 1500ms}, {".5s", 500ms},    {"1m30s", 90s},
      {"-2h", -2h},     {"+3m", 3min},      {"1h1m1s1ms", 3661001ms},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    auto parsed = parseDuration(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(*parsed, value);
  }
  // The last two fail at different checks: the first overflows while its digits are read, the
  // second only when hours become nanoseconds.
  for (const char* text : {"", "1", "s", "1.s.", "1d", "-", ".s", "9999999999999999999h", "3000000h"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseDuration(text).ok());
  }
}

TEST(ParseInteger, StrictDecimal) {
  EXPECT_EQ(*parseInteger("+7"), 7);
  EXPECT_EQ(*parseInteger("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(*parseInteger("9223372036854775807"), INT64_MAX);
  // The last text is one above INT64_MAX, the largest value accepted just before.
  for (const char* text : {"", "+", " 1", "1 ", "1_000", "0x10", "1.0", "9223372036854775808"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseInteger(text).ok());
  }
}

}  // namespace
}  // namespace redis
