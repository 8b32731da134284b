/*
 * Table-driven checks of the text routines, with accepted and refused inputs side by side in each
 * table. An empty optional marks a refusal, and the extra field then says which error or offset
 * must come back. The percent table runs through both the decoder and the escape finder, which
 * holds the two to the same verdict.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace base::text {
namespace {

TEST(ParseDecimal, Table) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;            // the value, or nothing for a refusal...
    // Read only for refusals, so accepted rows can leave it out; range refusals have to name it.
    DecimalError error = DecimalError::syntax;  // ...of this kind
  };
  const Case cases[] = {
      {"0", 0},
      {"003", 3},
      {"+7", 7},
      {"-5", -5},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"", {}},
      {"+", {}},
      {"-", {}},
      {" 3", {}},
      {"3 ", {}},
      {"3.0", {}},
      {"1e3", {}},
      {"1_000", {}},
      {"0x10", {}},
      {"++1", {}},
      {"abc", {}},
      {"\xEF\xBC\x91", {}},  // a full-width digit is not an ASCII digit
      {"9223372036854775808", {}, DecimalError::range},
      {"-9223372036854775809", {}, DecimalError::range},
      {"99999999999999999999", {}, DecimalError::range},
      {"99999999999999999999x", {}, DecimalError::syntax},  // a bad byte wins over the range
  };
  // Each row's text is streamed into the assertions, which identifies the failing row. An ASSERT
  // leaves the whole test, so the rows after it do not run.
  for (const Case& c : cases) {
    auto got = parseDecimal(c.text);
    if (c.want) {
      // This must stop the test, because the next line dereferences the result.
      ASSERT_TRUE(got.ok()) << c.text;
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error(), c.error) << c.text;
    }
  }
}

TEST(PercentDecode, Table) {
  struct Case {
    std::string_view text;
    Plus plus;
    // A std::string rather than a C string, so that the "%00" row can expect one NUL byte by
    // giving an explicit length.
    std::optional<std::string> want;  // nothing: refused...
    std::size_t badOffset = 0;        // ...at the "%" of this offset
  };
  const Case cases[] = {
      {"", Plus::literal, ""},
      {"/peers/a%2Fb", Plus::literal, "/peers/a/b"},
      {"%41%62%7a%7A", Plus::literal, "Abzz"},
      {"%00", Plus::literal, std::string("\0", 1)},
      {"%ff", Plus::literal, "\xff"},
      {"a+b", Plus::literal, "a+b"},
      {"a+b", Plus::space, "a b"},
      {"%2B", Plus::space, "+"},
      {"%25zz", Plus::literal, "%zz"},  // a decoded "%" is not decoded again
      {"%", Plus::literal, {}, 0},
      {"ab%4", Plus::literal, {}, 2},
      {"%zz", Plus::space, {}, 0},
      {"%4g", Plus::literal, {}, 0},
      {"%41%g1", Plus::literal, {}, 3},
  };
  for (const Case& c : cases) {
    auto got = percentDecode(c.text, c.plus);
    // The finder takes no Plus argument because "+" never affects whether an escape is well
    // formed.
    auto malformed = findMalformedEscape(c.text);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << c.text;
      EXPECT_EQ(*got, *c.want) << c.text;
      EXPECT_FALSE(malformed) << c.text;
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error().offset, c.badOffset) << c.text;
      ASSERT_TRUE(malformed) << c.text;
      // The offset names the "%" itself, not the bad digit: "%41%g1" gives 3, past the good
      // escape, although the "g" is at 4.
      EXPECT_EQ(malformed->offset, c.badOffset) << c.text;
    }
  }
}

TEST(HexDigitValue, EveryByte) {
  // An int counter is needed, since an 8-bit one could never reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    int want = -1;
    if (b >= '0' && b <= '9') want = b - '0';
    if (b >= 'a' && b <= 'f') want = b - 'a' + 10;
    if (b >= 'A' && b <= 'F') want = b - 'A' + 10;
    EXPECT_EQ(hexDigitValue(c), want) << b;
  }
}

TEST(LowerFirst, OnlyTheFirstByte) {
  EXPECT_EQ(lowerFirst("Address already in use"), "address already in use");
  EXPECT_EQ(lowerFirst("EOF"), "eOF");
  EXPECT_EQ(lowerFirst(""), "");
  EXPECT_EQ(lowerFirst("\xC3\x89t\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // bytes beyond ASCII stay
}

}  // namespace
}  // namespace base::text
