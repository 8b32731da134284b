#include "http/query.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace http {
namespace {

TEST(QueryValues, Table) {
  struct Case {
    const char* query;
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {"connected=true", "connected", "true"},
      {"connected=true&connected=false", "connected", "true"},   // first value wins
      {"connected=%74rue", "connected", "true"},
      {"connected=true;x=1", "connected", ""},                   // ";" discards the piece
      {"x=1;y&connected=true", "connected", "true"},
      {"&&connected=true&", "connected", "true"},                // empty pieces skipped
      {"connected", "connected", ""},                            // no "=": empty value
      {"connected&connected=true", "connected", ""},             // ...which still counts first
      {"count=+3", "count", " 3"},                               // "+" is a space
      {"count=%2B3", "count", "+3"},
      {"count=%zz&count=4", "count", "4"},                       // malformed escape skipped
      {"count=5%", "count", ""},
      {"c%6Funt=6", "count", "6"},                               // names are decoded too
      {"a=b=c", "a", "b=c"},                                     // split at the first "="
      {"=x", "", "x"},
      {"", "count", ""},
      {"Count=1", "count", ""},                                  // names are case-sensitive
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QueryValues::parse(c.query).get(c.name), c.want) << "query " << c.query;
  }
}

TEST(ParseSignedDecimal, AcceptsStrictDecimalsWithinRange) {
  struct Case {
    const char* text;
    int64_t want;
  };
  const Case cases[] = {
      {"0", 0},
      {"003", 3},
      {"+7", 7},
      {"-5", -5},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const Case& c : cases) {
    int64_t got = 42;
    EXPECT_TRUE(parseSignedDecimal(c.text, got)) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(ParseSignedDecimal, RefusesEverythingElse) {
  const char* refused[] = {"", "+", "-", " 3", "3 ", "3.0", "1e3", "1_000", "0x10", "abc",
                           "++1", "9223372036854775808", "-9223372036854775809",
                           "99999999999999999999"};
  for (const char* text : refused) {
    int64_t got = 42;
    EXPECT_FALSE(parseSignedDecimal(text, got)) << text;
    EXPECT_EQ(got, 42) << text;
  }
}

}  // namespace
}  // namespace http
