/*
 * Checks that ids come back unchanged from the packed form, and that equality respects where one
 * id ends and the next begins.
 */
#include "registry/subnet_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velquor {
namespace {

// Lengths on both sides of each step of the length prefix (one, two and three bytes).
TEST(SubnetListTest, KeepsIdsOfEveryLengthInOrder) {
  const std::vector<size_t> lengths = {0, 1, 127, 128, 129, 300, 16383, 16384, 70000, 0};
  SubnetList list;
  std::vector<std::string> expected;
  for (size_t i = 0; i < lengths.size(); ++i) {
    // Each id repeats its own letter, so swapped or shifted entries show even where lengths match.
    expected.push_back(std::string(lengths[i], static_cast<char>('a' + i)));
    list.push_back(expected.back());
  }
  ASSERT_EQ(list.size(), expected.size());
  std::vector<std::string> seen;
  for (std::string_view id : list) seen.emplace_back(id);
  EXPECT_EQ(seen, expected);
}

TEST(SubnetListTest, EqualityFollowsTheIdsAndTheirBoundaries) {
  EXPECT_EQ(SubnetList{}, SubnetList{});
  EXPECT_TRUE(SubnetList{}.empty());
  EXPECT_EQ(SubnetList({"a", "b"}), SubnetList({"a", "b"}));
  // The packed bytes differ: 2 a b against 1 a 1 b.
  EXPECT_FALSE(SubnetList({"ab"}) == SubnetList({"a", "b"}));
  // An empty id is still an entry, stored as a single zero length byte.
  EXPECT_FALSE(SubnetList({""}) == SubnetList{});
  EXPECT_FALSE(SubnetList({"a", "b"}) == SubnetList({"b", "a"}));
}

}  // namespace
}  // namespace velquor
