/*
 * Pins down how the pull tokenizer decodes strings, where it stops, what it refuses and how it is
 * walked by hand. The tables build a fresh Reader for each text, since one Reader serves one text
 * and its errors stick. String cases go through decoded(), which demands the whole text, while the
 * stream cases use skipValue() and check the offset it leaves. The last tests make the pull calls
 * one by one, each depending on what the call before it consumed.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <string>

namespace json {
namespace {

using namespace std::string_literals;

// Reads the first value of text as a string, in whole-text mode when `whole`.
std::string decoded(std::string_view text) {
  Reader r(text);
  std::string_view out;
  // A failure comes back as text starting with "error: ", so callers compare one string for both
  // outcomes and a mismatch prints the reason. finishWhole() runs only after a successful read.
  if (!r.readString(out) || !r.finishWhole()) return "error: " + r.error();
  return std::string(out);
}

TEST(ReaderTest, StringDecoding) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
      {R"("\u0000")", "\0"s},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},       // surrogate pair joined
      {R"("\ud83d")", "\xef\xbf\xbd"},                  // lone high
      {R"("\ude00x")", "\xef\xbf\xbdx"},                // lone low
      {R"("\ud83d\u0041")", "\xef\xbf\xbd" "A"},        // high then non-surrogate
      {R"("\ud83d\ud83d\ude00")", "\xef\xbf\xbd\xf0\x9f\x98\x80"},  // high, then a pair
      {R"("\ud83dA\ude00")", "\xef\xbf\xbd" "A\xef\xbf\xbd"},
      {"\"caf\xc3\xa9\"", "caf\xc3\xa9"},
      {"\"\x7f\"", "\x7f"},
      {"\"a\xff\xfe" "b\"", "a\xef\xbf\xbd\xef\xbf\xbd" "b"},      // one U+FFFD per invalid byte
      {"\"\xed\xa0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // encoded surrogate
      {"\"\xc0\xaf\"", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
      {"\"\xe2\x82\"", "\xef\xbf\xbd\xef\xbf\xbd"},                  // truncated before the quote
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.in), c.want) << c.in;

  const std::string bad[] = {
      "\"a\nb\"", "\"\x01\"", "\"\x1f\"", R"("\x")", R"("\u12")", R"("\u12g4")", R"("\U0041")",
      R"("abc)", R"("abc\)", "\"\\u00", "'a'",
  };
  for (const auto& text : bad) {
    Reader r(text);
    std::string_view out;
    EXPECT_FALSE(r.readString(out)) << text;
    EXPECT_TRUE(r.failed());
  }
}

// Long strings are scanned in blocks: every kind of byte that ends a plain run must be found at
// every offset within and across blocks, and an unterminated string must never be read past.
TEST(ReaderTest, SpecialBytesAtEveryOffsetOfLongStrings) {
  struct Special {
    std::string raw;
    std::string want;  // empty: the string must be refused
  };
  const Special specials[] = {
      {"\\n", "\n"}, {"\\\"", "\""}, {"\xc3\xa9", "\xc3\xa9"}, {"\xff", "\xef\xbf\xbd"},
      {"\x7f", "\x7f"}, {"\x1f", ""}, {"\n", ""},
  };
  for (const auto& special : specials) {
    for (size_t at = 0; at < 40; ++at) {
      const std::string before(at, 'a');
      // The tail is 1 to 37 bytes long and never empty, so the special byte is never last. Up to
      // at = 36 the plain bytes total 37 and only the position moves; from at = 37 the tail starts
      // again at 37, giving 74.
      const std::string after(37 - at % 37, 'b');
      const std::string text = "\"" + before + special.raw + after + "\"";
      const std::string got = decoded(text);
      if (special.want.empty()) {
        // rfind with position 0 matches only at the start, so this is a prefix test: 0 on a match,
        // npos otherwise.
        EXPECT_EQ(got.rfind("error: ", 0), 0u) << text;
      } else {
        EXPECT_EQ(got, before + special.want + after) << text;
      }
    }
  }
  // Length 0 is a lone opening quote. The message is checked too, so that running out of input is
  // not confused with a bad byte.
  for (size_t length = 0; length < 40; ++length) {
    const std::string unterminated = "\"" + std::string(length, 'a');
    EXPECT_EQ(decoded(unterminated).rfind("error: unexpected end of JSON input", 0), 0u) << length;
  }
}

TEST(ReaderTest, StreamStopsAfterFirstValue) {
  struct Case {
    std::string in;
    std::size_t end;  // offset after the value
  };
  // The end offset counts whitespace before the value but not what follows it: "\t\r\n 12 34"
  // gives 4 + 2 = 6. "nullx" stops at 4 because stream mode does not judge the byte after a
  // literal.
  const Case cases[] = {
      {R"({"a":1} trailing)", 7},
      {"{}{}", 2},
      {"  [1,2]\xff\xfe", 7},
      {"null,", 4},
      {"nullx", 4},
      {R"("s"garbage)", 3},
      {"\t\r\n 12 34", 6},
  };
  for (const auto& c : cases) {
    Reader r(c.in);
    EXPECT_TRUE(r.skipValue()) << c.in << ": " << r.error();
    EXPECT_EQ(r.offset(), c.end) << c.in;
    // Each input has more than whitespace left over, so the same reader that accepted the value
    // must now refuse the whole text. This comes after the offset check because it moves on from
    // the value.
    EXPECT_FALSE(r.finishWhole()) << c.in;
  }

  Reader whole(" {\"a\":[true,false,null,\"x\",-1.5e3,{}]} \n\t\r");
  EXPECT_TRUE(whole.skipValue());
  EXPECT_TRUE(whole.finishWhole()) << whole.error();
}

TEST(ReaderTest, SkipRefusesInvalidJson) {
  const std::string bad[] = {
      "", "   ", "{", "[", "{\"a\"", "{\"a\":", "{\"a\":1", "[1", "[1,", "{\"a\" 1}", "{a:1}",
      "{\"a\":1,}", "[1,]", "[,1]", "{,}", "[1 2]", "{\"a\":1 \"b\":2}", "tru", "trUe", "nul",
      "-", "01", "1.", ".5", "1e", "1e+", "+1", "0x10", "[\"a\x01\"]", "{\"a\":1]", "[1}",
      "NaN", "Infinity", "\xef\xbb\xbf{}",  // a byte-order mark is not whitespace
      "\v1", "\f{}",
  };
  for (const auto& text : bad) {
    Reader r(text);
    // Either call may do the refusing: "[1 2]" is broken inside the value, while in "01" a reader
    // may take the 0 and leave the 1 for finishWhole().
    EXPECT_FALSE(r.skipValue() && r.finishWhole()) << text;
    EXPECT_FALSE(r.error().empty()) << text;
  }
}

TEST(ReaderTest, NestingLimit) {
  auto nested = [](int depth, char open, char close) {
    return std::string(std::size_t(depth), open) + std::string(std::size_t(depth), close);
  };
  // Exactly kMaxDepth levels must pass and one more must fail, which fixes the limit as inclusive.
  const std::string limit = nested(Reader::kMaxDepth, '[', ']');
  Reader ok(limit);
  EXPECT_TRUE(ok.skipValue()) << ok.error();
  const std::string tooDeep = nested(Reader::kMaxDepth + 1, '[', ']');
  Reader deepArrays(tooDeep);
  EXPECT_FALSE(deepArrays.skipValue());
  std::string objects;
  for (int i = 0; i < Reader::kMaxDepth + 1; ++i) objects += "{\"a\":";
  // The text is closed properly around the innermost 1, so only its depth of kMaxDepth + 1 can
  // cause the refusal. Objects are tried as well as arrays because both must count towards the
  // limit.
  objects += "1" + std::string(Reader::kMaxDepth + 1, '}');
  Reader deep(objects);
  EXPECT_FALSE(deep.skipValue());
  // Unterminated deep input ends in an error, never a read past the end.
  const std::string unterminated(5000, '[');
  Reader open(unterminated);
  EXPECT_FALSE(open.skipValue());
}

TEST(ReaderTest, PullsMembersAndElements) {
  Reader r(R"( { "n" : -12.5e+3 , "l" : [ "x" , null , true ] , "e" : { } , "w\u0041" : false } )");
  ASSERT_TRUE(r.beginObject());
  std::string_view name, text;
  Kind kind;
  ASSERT_TRUE(r.nextMember(name));
  EXPECT_EQ(name, "n");
  ASSERT_TRUE(r.readNumber(text));
  EXPECT_EQ(text, "-12.5e+3");
  ASSERT_TRUE(r.nextMember(name));
  EXPECT_EQ(name, "l");
  ASSERT_TRUE(r.beginArray());
  // nextElement() is due before each element, the first included, and once more to consume the
  // closing bracket.
  ASSERT_TRUE(r.nextElement());
  ASSERT_TRUE(r.readString(text));
  EXPECT_EQ(text, "x");
  ASSERT_TRUE(r.nextElement());
  ASSERT_TRUE(r.readLiteral(kind));
  EXPECT_EQ(kind, Kind::null);
  ASSERT_TRUE(r.nextElement());
  ASSERT_TRUE(r.readLiteral(kind));
  EXPECT_EQ(kind, Kind::trueValue);
  // This false has consumed the "]", which is why the next call can carry on with the members of
  // the outer object.
  EXPECT_FALSE(r.nextElement());
  ASSERT_TRUE(r.nextMember(name));
  EXPECT_EQ(name, "e");
  ASSERT_TRUE(r.skipValue());
  ASSERT_TRUE(r.nextMember(name));
  EXPECT_EQ(name, "wA");
  bool hasEscapes = true;
  // peek() consumes nothing, so readLiteral() below still finds the same false.
  ASSERT_TRUE(r.peek(kind));
  EXPECT_EQ(kind, Kind::falseValue);
  ASSERT_TRUE(r.readLiteral(kind));
  EXPECT_FALSE(r.nextMember(name));
  // nextMember() returns false both at the closing brace and on an error; failed() is what
  // separates the two.
  EXPECT_FALSE(r.failed());
  EXPECT_TRUE(r.finishWhole());

  Reader raw(R"("2025\u002d05" "plain")");
  ASSERT_TRUE(raw.readRawString(text, hasEscapes));
  EXPECT_EQ(text, R"(2025\u002d05)");
  EXPECT_TRUE(hasEscapes);
  ASSERT_TRUE(raw.readRawString(text, hasEscapes));
  EXPECT_EQ(text, "plain");
  EXPECT_FALSE(hasEscapes);
}

TEST(ReaderTest, ErrorsAreSticky) {
  Reader r("[1,x,2]");
  ASSERT_TRUE(r.beginArray());
  ASSERT_TRUE(r.nextElement());
  ASSERT_TRUE(r.skipValue());
  // Succeeds although the element is invalid: x is only refused when the value itself is read.
  ASSERT_TRUE(r.nextElement());
  EXPECT_FALSE(r.skipValue());
  // A copy, because error() returns a reference and comparing that with itself later would prove
  // nothing.
  const std::string first = r.error();
  EXPECT_FALSE(r.nextElement());
  EXPECT_FALSE(r.finishWhole());
  EXPECT_EQ(r.error(), first);
}

}  // namespace
}  // namespace json
