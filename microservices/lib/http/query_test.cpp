#include "http/query.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace http
