// The per-subnet views: membership, the counts behind /subnets, the ranking within one subnet and
// the bounded series of the per-subnet gauge.

#include "registry/subnet_view.h"

#include <gtest/gtest.h>

#include "metrics/subnet_gauge.h"
#include "registry/table_rules.h"

namespace velquor {
namespace {

Peer peerOf(const std::string& id, bool connected, bool validator,
            std::optional<SubnetList> subnets, double uptime = 99) {
  Peer peer;
  peer.ID = id;
  peer.Connected = connected;
  peer.IsValidator = validator;
  peer.SubnetIDs = std::move(subnets);
  peer.Uptime = uptime;
  return peer;
}

TEST(SubnetView, CountsEachPeerOncePerSubnetItLists) {
  PeerTable peers;
  peers.put(peerOf("a", true, true, SubnetList{"s1", "s2", "s1"}));
  peers.put(peerOf("b", false, true, SubnetList{"s2"}));
  peers.put(peerOf("c", true, false, SubnetList{"S1", ""}));
  peers.put(peerOf("d", true, true, std::nullopt));
  peers.put(peerOf("e", true, true, SubnetList{}));

  const auto counts = countSubnets(peers);
  const std::map<std::string, SubnetCount, std::less<>> expected = {
      {"", {1, 1, 0}}, {"S1", {1, 1, 0}}, {"s1", {1, 1, 1}}, {"s2", {1, 2, 2}}};
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(subnetsJson(counts),
            R"({"":{"connected":1,"total":1,"validators":0},)"
            R"("S1":{"connected":1,"total":1,"validators":0},)"
            R"("s1":{"connected":1,"total":1,"validators":1},)"
            R"("s2":{"connected":1,"total":2,"validators":2}})"
            "\n");
  EXPECT_EQ(subnetsJson({}), "{}\n");
}

TEST(SubnetView, BestPeersAreRankedWithinTheSubnetBeforeTheCountApplies) {
  PeerTable peers;
  peers.put(peerOf("top", true, false, SubnetList{"other"}, 100));
  peers.put(peerOf("second", true, false, SubnetList{"other"}, 99.9));
  peers.put(peerOf("in", true, false, SubnetList{"x"}, 90));
  peers.put(peerOf("in-best", true, false, SubnetList{"x", "other"}, 95));
  const auto best = bestPeers(peers, 1, [](const Peer& peer) { return inSubnet(peer, "x"); });
  ASSERT_EQ(best.size(), 1u);
  EXPECT_EQ(best[0]->ID, "in-best");
}

TEST(SubnetGaugeSeries, KeepsTheMostConnectedSubnetsAndSumsTheRestAsOther) {
  const std::map<std::string, SubnetCount, std::less<>> counts = {
      {"a", {1, 5, 0}}, {"b", {7, 7, 0}}, {"c", {3, 3, 0}}, {"d", {3, 3, 0}}, {"other", {2, 2, 0}}};
  using Series = std::vector<std::pair<std::string, double>>;
  EXPECT_EQ(subnetSeries(counts, 10),
            (Series{{"a", 1}, {"b", 7}, {"c", 3}, {"d", 3}, {"other", 2}}));
  // Ties keep the id order: c before d. The subnet named "other" shares the sum.
  EXPECT_EQ(subnetSeries(counts, 2), (Series{{"b", 7}, {"c", 3}, {"other", 3 + 2 + 1}}));
  EXPECT_EQ(subnetSeries({}, 2), Series{});
}

}  // namespace
}  // namespace velquor
