// The lookup cache's own rules, without Redis: fills that race an invalidation or a reset never
// land, and the bounds hold.

#include "store/lookup_cache.h"

#include <gtest/gtest.h>

namespace velquor {
namespace {

LookupCache::Answer answer(const std::string& text) {
  return std::make_shared<const std::string>(text);
}

TEST(LookupCache, AFillLandsUnlessItsKeyWasInvalidatedOrEverythingResetMeanwhile) {
  const struct {
    const char* name;
    void (*between)(LookupCache&);  // what happens between the reply and its insertion
    bool cached;
  } cases[] = {
      {"nothing", [](LookupCache&) {}, true},
      {"this key invalidated", [](LookupCache& c) { c.invalidate({"a"}); }, false},
      {"another key invalidated", [](LookupCache& c) { c.invalidate({"b"}); }, true},
      {"reset", [](LookupCache& c) { c.clear(); }, false},
      {"a newer fill of the same key began",
       [](LookupCache& c) { (void)c.beginFill("a"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LookupCache cache(10, 1 << 20);
    const uint64_t ticket = cache.beginFill("a");
    c.between(cache);
    cache.completeFill("a", ticket, answer("{\"id\":\"a\"}"));
    EXPECT_EQ(cache.find("a").has_value(), c.cached);
  }
}

TEST(LookupCache, RemembersThatTheStoreHadNoCopy) {
  LookupCache cache(10, 1 << 20);
  cache.completeFill("gone", cache.beginFill("gone"), nullptr);
  auto found = cache.find("gone");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, nullptr);
  cache.invalidate({"gone"});
  EXPECT_FALSE(cache.find("gone").has_value());
}

TEST(LookupCache, StaysWithinItsEntriesAndBytes) {
  LookupCache byCount(3, 1 << 20);
  for (int i = 0; i < 10; ++i) {
    const std::string id = "p" + std::to_string(i);
    byCount.completeFill(id, byCount.beginFill(id), answer("x"));
  }
  EXPECT_EQ(byCount.size(), 3u);
  EXPECT_TRUE(byCount.find("p9").has_value());  // the newest always gets in

  LookupCache byBytes(100, 4096);
  for (int i = 0; i < 10; ++i) {
    const std::string id = "p" + std::to_string(i);
    byBytes.completeFill(id, byBytes.beginFill(id), answer(std::string(1000, 'x')));
  }
  EXPECT_LE(byBytes.size(), 4u);
  byBytes.completeFill("huge", byBytes.beginFill("huge"), answer(std::string(8192, 'x')));
  EXPECT_FALSE(byBytes.find("huge").has_value());  // larger than the whole cache
}

}  // namespace
}  // namespace velquor
