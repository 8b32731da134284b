/*
 * Compares the exact bytes written for strings, doubles, integers, nested structure and instants
 * with literal expectations. The string and double tests run tables through the append functions
 * directly; the others drive a Writer and so also depend on its comma state.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace json {
namespace {

std::string escaped(std::string_view text) {
  std::string out;
  appendQuoted(out, text);
  return out;
}

// In the malformed cases decoding resumes at the very next byte instead of skipping the length the
// lead byte announced: after the truncated \xe2\x82 the z is still copied.
TEST(WriterTest, StringEscapes) {
  using namespace std::string_literals;
  // The input is a std::string so that an embedded NUL does not cut it short; "nul\0x"s keeps all
  // five bytes.
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a<b&c", R"("a\u003cb\u0026c")"},
      {"<>&", R"("\u003c\u003e\u0026")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"\x01\x1f"s, R"("\u0001\u001f")"},
      {"nul\0x"s, R"("nul\u0000x")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"\xe2\x80\xa7", "\"\xe2\x80\xa7\""},  // U+2027 next to them stays as it is
      // Invalid bytes: one \ufffd per byte.
      {"a\xffz", R"("a\ufffdz")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                  // overlong "/"
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},        // overlong 3-byte
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},        // encoded surrogate U+D800
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xe2\x82", R"("\ufffd\ufffd")"},                  // truncated at the end
      {"\xe2\x82z", R"("\ufffd\ufffdz")"},                // truncated before ASCII
      {"\x80\xc3\xa9", "\"\\ufffd\xc3\xa9\""},            // stray continuation, then valid
  };
  for (const auto& c : cases) EXPECT_EQ(escaped(c.in), c.want) << c.want;
}

// The table sits on both sides of each switch of notation: 0.000001 is plain and 0.0000001 is
// 1e-7, while 999999999999999900000 is plain and 1e21 takes an exponent.
TEST(WriterTest, DoubleForms) {
  struct Case {
    double in;
    const char* want;
  };
  const Case cases[] = {
      {100, "100"},
      {99.95, "99.95"},
      {99.5, "99.5"},
      {0, "0"},
      {-0.0, "-0"},
      {-1.25, "-1.25"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {-0.0000001, "-1e-7"},
      {1.5e-10, "1.5e-10"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {1e20, "100000000000000000000"},
      {1.2345678901234567e20, "123456789012345670000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {2e21, "2e+21"},
      {1e100, "1e+100"},
      {1e-100, "1e-100"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {123456.789, "123456.789"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendDouble(out, c.in);
    // Comparing text tells -0 from 0, which are equal as doubles.
    EXPECT_EQ(out, c.want);
  }
}

TEST(WriterTest, IntegersAndStructure) {
  std::string out;
  Writer w(out);
  w.beginObject();
  w.key("a");
  // The minimum is the longest integer, filling kIntegerMaxSize exactly.
  w.integer(std::numeric_limits<int64_t>::min());
  w.key("b");
  w.beginArray();
  w.integer(0);
  w.integer(std::numeric_limits<int64_t>::max());
  w.boolean(true);
  w.boolean(false);
  w.null();
  // Empty containers between other elements show that an opening bracket suppresses the next comma
  // and a closing one makes it due again.
  w.beginArray();
  w.endArray();
  w.beginObject();
  w.endObject();
  w.string("x");
  w.endArray();
  w.key("c");
  // The argument converts to double, and a whole double is written without a point.
  w.number(-7);
  w.endObject();
  EXPECT_EQ(out,
            R"({"a":-9223372036854775808,"b":[0,9223372036854775807,true,false,null,[],{},"x"],"c":-7})");

  // Appends, never replaces.
  std::string prefix = "x=";
  // A new Writer has no comma due and does not look at the text already there, so -42 directly
  // follows the equals sign.
  Writer w2(prefix);
  w2.integer(-42);
  EXPECT_EQ(prefix, "x=-42");
}

TEST(WriterTest, InstantIsQuotedRfc3339) {
  std::string out;
  Writer w(out);
  w.beginArray();
  // A default Instant is expected as the start of year 1, with Z for the zero offset and no
  // fraction.
  w.instant(base::Instant{});
  w.endArray();
  EXPECT_EQ(out, R"(["0001-01-01T00:00:00Z"])");
}

}  // namespace
}  // namespace json
