// The per-subnet views: membership, the counts behind /subnets and the ranking within one subnet.

#include "registry/subnet_view.h"

#include <gtest/gtest.h>

#include "registry/table_rules.h"

namespace velquor {
namespace {

// Sets just the fields these views read; the default uptime serves tests where rank does not
// matter.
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
  // Lists s1 twice but must add only one to its total.
  peers.put(peerOf("a", true, true, SubnetList{"s1", "s2", "s1"}));
  peers.put(peerOf("b", false, true, SubnetList{"s2"}));
  // Ids are case-sensitive, so S1 is separate from s1, and the empty id is a subnet of its own.
  peers.put(peerOf("c", true, false, SubnetList{"S1", ""}));
  peers.put(peerOf("d", true, true, std::nullopt));
  peers.put(peerOf("e", true, true, SubnetList{}));

  const auto counts = countSubnets(peers);
  // Each triple is connected, total, validators: s2 has a and b, both validators but only a
  // connected, hence 1, 2, 2. Peers d and e list nothing and add no entry.
  const SubnetCounts expected = {
      {"", {1, 1, 0}}, {"S1", {1, 1, 0}}, {"s1", {1, 1, 1}}, {"s2", {1, 2, 2}}};
  EXPECT_EQ(counts, expected);
}

TEST(SubnetView, BestPeersAreRankedWithinTheSubnetBeforeTheCountApplies) {
  PeerTable peers;
  peers.put(peerOf("top", true, false, SubnetList{"other"}, 100));
  peers.put(peerOf("second", true, false, SubnetList{"other"}, 99.9));
  peers.put(peerOf("in", true, false, SubnetList{"x"}, 90));
  peers.put(peerOf("in-best", true, false, SubnetList{"x", "other"}, 95));
  // Cutting to one peer before filtering would keep "top", which is outside x, and leave nothing.
  const auto best = bestPeers(peers, 1, [](const Peer& peer) { return inSubnet(peer, "x"); });
  ASSERT_EQ(best.size(), 1u);
  EXPECT_EQ(best[0]->ID, "in-best");
}

}  // namespace
}  // namespace velquor
