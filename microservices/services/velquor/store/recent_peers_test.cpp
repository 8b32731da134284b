/*
 * Checks which peers survive a bounded selection, in what order, and how many are counted as left
 * out. A small table covers ties, repeated ids and rooms of zero or less; a shuffled run of
 * distinct ids then checks that the outcome does not depend on the order of offers. Both check the
 * size after every offer, since a final check would miss a moment above the room.
 */
#include "store/recent_peers.h"

#include <algorithm>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace velquor {
namespace {

Peer seenAt(const std::string& id, int64_t seconds) {
  Peer peer;
  peer.ID = id;
  peer.LastSeen.seconds = seconds;
  return peer;
}

// Each peer ends with a space, so the expected strings do too.
std::string shown(std::vector<Peer> peers) {
  std::string out;
  for (const Peer& peer : peers) out += peer.ID + "@" + std::to_string(peer.LastSeen.seconds) + " ";
  return out;
}

TEST(RecentPeers, KeepsTheMostRecentWithinItsRoomAtEveryMoment) {
  struct Case {
    int64_t room;
    std::vector<std::pair<std::string, int64_t>> offered;
    std::string kept;  // most recent first
    int64_t leftOut;
  };
  const Case cases[] = {
      {3, {{"a", 1}, {"b", 5}, {"c", 3}}, "b@5 c@3 a@1 ", 0},
      // d pushes a out; e is older than all kept; b comes again newer, c again older.
      {3, {{"a", 1}, {"b", 5}, {"c", 3}, {"d", 4}, {"e", 2}, {"b", 6}, {"c", 2}}, "b@6 d@4 c@3 ", 2},
      // A tie with the oldest kept does not push it out.
      {2, {{"a", 1}, {"b", 2}, {"c", 1}}, "b@2 a@1 ", 1},
      {0, {{"a", 1}, {"b", 2}}, "", 2},
      {-5, {{"a", 1}}, "", 1},
  };
  for (const Case& c : cases) {
    RecentPeers recent(c.room);
    for (const auto& [id, seconds] : c.offered) {
      recent.offer(seenAt(id, seconds));
      ASSERT_LE(static_cast<int64_t>(recent.size()), std::max<int64_t>(c.room, 0));
    }
    EXPECT_EQ(recent.leftOut(), c.leftOut) << c.kept;
    EXPECT_EQ(shown(std::move(recent).take()), c.kept);
  }
}

TEST(RecentPeers, ManyOffersInAnyOrder) {
  constexpr int kOffered = 5000;
  constexpr int kRoom = 100;
  std::vector<int> order(kOffered);
  for (int i = 0; i < kOffered; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  RecentPeers recent(kRoom);
  for (int i : order) {
    recent.offer(seenAt("p" + std::to_string(i), i));
    ASSERT_LE(recent.size(), static_cast<size_t>(kRoom));
  }
  // The ids are distinct, so each offer after the first 100 loses exactly one peer: 5000 - 100 =
  // 4900, in any order.
  EXPECT_EQ(recent.leftOut(), kOffered - kRoom);
  const std::vector<Peer> kept = std::move(recent).take();
  ASSERT_EQ(kept.size(), static_cast<size_t>(kRoom));
  EXPECT_EQ(kept.front().ID, "p4999");
  EXPECT_EQ(kept.back().ID, "p4900");
}

}  // namespace
}  // namespace velquor
