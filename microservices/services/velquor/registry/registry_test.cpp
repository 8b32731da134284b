// The registry operations over an in-memory store: the peer limit, the merge of an update, what
// reaches the store, the store-first lookup with its fallback, listing and ranking, and the
// connections counter. (What the writes leave in Redis itself: store/store_copies_test.cpp.)

#include <gtest/gtest.h>

#include "registry/peer_json.h"
#include "registry/testing/registry_fixture.h"

namespace velquor {
namespace {

using testing::RegistryFixture;
using namespace std::chrono_literals;

// Keeps the order of the input, so comparing the result checks the ranking as well as which peers
// were returned.
std::vector<std::string> ids(const std::vector<Peer>& peers) {
  std::vector<std::string> out;
  for (const auto& peer : peers) out.push_back(peer.ID);
  return out;
}

// A first add goes through the branch that puts a new record, not the merge. AddPeer takes its
// argument by reference and writes the table's record back into it, so the assertions on `peer`
// below check what the registry stamped, not what the test passed in.
TEST(AddPeer, NewPeerIsStampedStoredAndCounted) {
  RegistryFixture f;
  Peer peer = RegistryFixture::samplePeer("a");
  // A caller's age must not survive a first add, so a nonzero value is sent to show it being reset
  // to 0.
  peer.ConnectionAge = 77;
  ASSERT_TRUE(f.registry.AddPeer(peer));

  EXPECT_EQ(peer.LastSeen, f.clock.now());
  EXPECT_EQ(peer.ConnectionAge, 0);
  EXPECT_EQ(f.registry.record("a").value(), peer);

  auto stored = f.store.copy("a");
  ASSERT_TRUE(stored.has_value());
  // Compared as bytes: the store receives the very encoding the table holds, which must equal a
  // fresh encoding of the returned peer.
  EXPECT_EQ(*stored, peerToJson(peer));
  EXPECT_EQ(f.connections("add"), 1);
}

TEST(AddPeer, UpdateMergesIntoTheTableAndStoresTheMergedRecord) {
  RegistryFixture f;
  Peer original = RegistryFixture::samplePeer("a");
  ASSERT_TRUE(f.registry.AddPeer(original));
  // Moves the clock so that the update's LastSeen differs from the one the first add stamped.
  f.clock.advance(10s);

  // Zero latency and uptime and an empty version mean "not reported"; the rest replaces.
  Peer update;
  update.ID = "a";
  update.Address = "10.0.0.9";
  update.Port = 7500;
  update.NodeID = "other-node";
  update.Connected = false;
  update.Latency = 0;
  // A negative uptime counts as not reported too, so the merged record keeps the original value.
  update.Uptime = -1;
  update.IsValidator = false;
  update.Stake = 0;
  ASSERT_TRUE(f.registry.AddPeer(update));

  const Peer merged = f.registry.record("a").value();
  EXPECT_EQ(merged.Address, "10.0.0.9");
  EXPECT_EQ(merged.Port, 7500);
  // The node id is an exception to replacement: the update sent "other-node", yet the record keeps
  // the id it was first added with.
  EXPECT_EQ(merged.NodeID, original.NodeID);
  EXPECT_FALSE(merged.Connected);
  EXPECT_EQ(merged.LastSeen, f.clock.now());
  EXPECT_EQ(merged.Version, original.Version);
  EXPECT_EQ(merged.Latency, original.Latency);
  EXPECT_EQ(merged.Uptime, original.Uptime);
  // False and a stake of 0 are taken as real values, unlike a zero latency, so an update that
  // leaves them at these values overwrites what the table held.
  EXPECT_FALSE(merged.IsValidator);
  EXPECT_EQ(merged.Stake, 0);
  // The update carried no list, and the merged record ends without one: an absent list is not read
  // as "keep the old one".
  EXPECT_FALSE(merged.SubnetIDs.has_value());

  // The caller, the store and therefore the lookup all see the merged record.
  EXPECT_EQ(update, merged);
  EXPECT_EQ(f.store.copy("a").value(), peerToJson(merged));
  EXPECT_EQ(f.registry.GetPeer("a").value(), merged);

  Peer reported;
  reported.ID = "a";
  reported.Version = "2.0";
  reported.Latency = 5;
  reported.Uptime = 90;
  // A list that is present but empty differs from an absent one, and the merge must keep that
  // difference.
  reported.SubnetIDs = SubnetList{};
  ASSERT_TRUE(f.registry.AddPeer(reported));
  EXPECT_EQ(f.registry.record("a").value().Version, "2.0");
  EXPECT_EQ(f.registry.record("a").value().Latency, 5);
  EXPECT_EQ(f.registry.record("a").value().Uptime, 90);
  EXPECT_EQ(f.registry.record("a").value().SubnetIDs, SubnetList{});
  // One new peer and two updates: the "add" count rises with every accepted call, not with every
  // new record.
  EXPECT_EQ(f.connections("add"), 3);
}

// The limit counts records in the table, including those marked disconnected. With limit 2 and p0
// and p1 known, removing p0 leaves two records, so adding p0 again is refused, while an update of
// a still connected p0 passes because it needs no new place.
TEST(AddPeer, PeerLimit) {
  enum Incoming { kNewId, kConnectedKnown, kDisconnectedKnown };
  const struct {
    const char* name;
    int64_t limit;
    int known;  // peers added before, ids p0, p1, ...
    Incoming incoming;
    bool accepted;
  } cases[] = {
      {"room left", 3, 2, kNewId, true},
      {"full, new id", 2, 2, kNewId, false},
      {"full, update of a connected peer", 2, 2, kConnectedKnown, true},
      {"full, update of a disconnected peer", 2, 2, kDisconnectedKnown, false},
      {"limit 0", 0, 0, kNewId, false},
      {"negative limit", -5, 0, kNewId, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegistryFixture f(c.limit);
    for (int i = 0; i < c.known; ++i) {
      Peer peer = RegistryFixture::samplePeer("p" + std::to_string(i));
      ASSERT_TRUE(f.registry.AddPeer(peer));
    }
    if (c.incoming == kDisconnectedKnown) {
      ASSERT_TRUE(f.registry.RemovePeer("p0"));
    }
    // Without an earlier add there is no count to compare, so the counter is left unread here and
    // below.
    const double addsBefore = c.known == 0 ? 0 : f.connections("add");

    Peer incoming = RegistryFixture::samplePeer(c.incoming == kNewId ? "new" : "p0");
    // Marks the incoming record, so that a refused update which still reached the table would show
    // in the address check below.
    incoming.Address = "changed";
    auto added = f.registry.AddPeer(incoming);
    EXPECT_EQ(added.ok(), c.accepted);
    if (c.accepted) continue;

    EXPECT_EQ(added.error().kind, RegistryError::Kind::peerLimit);
    EXPECT_EQ(added.error().message,
              "maximum number of peers reached (" + std::to_string(c.limit) + ")");
    // A refusal comes before any change: the table keeps its size and its records, nothing is
    // queued for the store and the counter stays put.
    EXPECT_EQ(f.registry.records().size(), static_cast<size_t>(c.known));
    if (c.incoming != kNewId) {
      EXPECT_EQ(f.registry.record("p0").value().Address, "10.0.0.5");
    }
    // Holds for both refused kinds: a new id was never written, and p0's copy was deleted by the
    // removal and must not come back.
    EXPECT_FALSE(f.store.copy(incoming.ID).has_value());
    if (c.known) {
      EXPECT_EQ(f.connections("add"), addsBefore);
    }
  }
}

// Removal keeps the record in the table with Connected false and deletes only the stored copy.
TEST(RemovePeer, MarksDisconnectedDeletesTheCopyAndCountsEachTime) {
  RegistryFixture f;
  Peer peer = RegistryFixture::samplePeer("a");
  ASSERT_TRUE(f.registry.AddPeer(peer));

  auto missing = f.registry.RemovePeer("nobody");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, RegistryError::Kind::notFound);
  EXPECT_EQ(missing.error().message, "peer nobody not found");

  f.clock.advance(5s);
  ASSERT_TRUE(f.registry.RemovePeer("a"));
  const base::Instant first = f.registry.record("a").value().LastSeen;
  EXPECT_EQ(first, f.clock.now());
  EXPECT_FALSE(f.store.copy("a").has_value());

  // Removing an already disconnected peer succeeds again, stamps a later LastSeen and counts a
  // second time, so repeated calls are not without effect.
  f.clock.advance(5s);
  ASSERT_TRUE(f.registry.RemovePeer("a"));
  EXPECT_GT(f.registry.record("a").value().LastSeen.seconds, first.seconds);
  EXPECT_EQ(f.connections("remove"), 2);

  // With no stored copy the lookup answers from the table.
  auto found = f.registry.GetPeer("a");
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->Connected);
}

TEST(GetPeer, ReadsTheStoreFirstAndFallsBackToTheTable) {
  RegistryFixture f;
  Peer inTable = RegistryFixture::samplePeer("a");
  ASSERT_TRUE(f.registry.AddPeer(inTable));

  // A copy written by an earlier run is found although the table never saw it.
  Peer onlyStored = RegistryFixture::samplePeer("old");
  // Puts the copy straight into the store, past the registry, so the table holds only "a". Finding
  // "old" must not add it to the table, which the listing afterwards confirms.
  f.store.put("old", peerToJson(onlyStored));
  EXPECT_EQ(f.registry.GetPeer("old").value(), onlyStored);
  EXPECT_TRUE(ids(f.registry.ListPeers(false, false)) == std::vector<std::string>{"a"});

  // Without a copy the table answers, and a peer in neither is not found.
  f.store.setFailing(true);
  // A failing store is treated like a missing copy, so an outage does not turn a known peer into
  // "not found".
  EXPECT_EQ(f.registry.GetPeer("a").value(), f.registry.record("a").value());
  auto missing = f.registry.GetPeer("gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, RegistryError::Kind::notFound);
  EXPECT_EQ(missing.error().message, "peer gone not found");
}

TEST(ListPeers, FiltersAndOrdersByConnectionAge) {
  RegistryFixture f;
  const struct {
    const char* id;
    bool connected;
    bool validator;
    int64_t age;
  } peers[] = {
      {"young-validator", true, true, 10},
      {"old-validator", true, true, 300},
      {"middle", true, false, 120},
      {"gone-validator", false, true, 50},
  };
  // The rows are deliberately not in age order, so the expected lists can come only from sorting.
  for (const auto& p : peers) {
    Peer peer = RegistryFixture::samplePeer(p.id);
    peer.Connected = p.connected;
    peer.IsValidator = p.validator;
    peer.ConnectionAge = p.age;
    // Restoring keeps the given ConnectionAge. AddPeer would set it to 0 for each new peer and
    // leave nothing to order by.
    f.registry.restore({peer});
  }

  using V = std::vector<std::string>;
  // Oldest connection first: ages 300, 120, 50, 10. The filters drop entries from this order
  // without changing it.
  EXPECT_EQ(ids(f.registry.ListPeers(false, false)),
            (V{"old-validator", "middle", "gone-validator", "young-validator"}));
  EXPECT_EQ(ids(f.registry.ListPeers(true, false)), (V{"old-validator", "middle", "young-validator"}));
  EXPECT_EQ(ids(f.registry.ListPeers(false, true)),
            (V{"old-validator", "gone-validator", "young-validator"}));
  EXPECT_EQ(ids(f.registry.ListPeers(true, true)), (V{"old-validator", "young-validator"}));

  RegistryFixture empty;
  EXPECT_TRUE(empty.registry.ListPeers(false, false).empty());
}

TEST(GetBestPeers, RanksConnectedPeersByScore) {
  RegistryFixture f;
  // The noted scores fit uptime times 100 minus latency: 99.5 * 100 - 50 = 9900 beats 99 * 100 -
  // 10 = 9890, so a slower peer can lead. The disconnected peer would reach 10000 and come first,
  // which makes its absence below meaningful.
  const struct {
    const char* id;
    double uptime;
    int64_t latency;
    bool connected;
  } peers[] = {
      {"steady", 99.5, 50, true},     // 9900
      {"fast", 99, 10, true},         // 9890
      {"flaky", 80, 1, true},         // 7999
      {"best-but-gone", 100, 0, false},
  };
  for (const auto& p : peers) {
    Peer peer = RegistryFixture::samplePeer(p.id);
    peer.Uptime = p.uptime;
    peer.Latency = p.latency;
    peer.Connected = p.connected;
    ASSERT_TRUE(f.registry.AddPeer(peer));
  }

  using V = std::vector<std::string>;
  EXPECT_EQ(ids(f.registry.GetBestPeers(10)), (V{"steady", "fast", "flaky"}));
  EXPECT_EQ(ids(f.registry.GetBestPeers(2)), (V{"steady", "fast"}));
  EXPECT_TRUE(f.registry.GetBestPeers(0).empty());
  // Zero and negative counts give an empty list rather than an error or "no limit", down to the
  // smallest 64-bit value.
  EXPECT_TRUE(f.registry.GetBestPeers(-1).empty());
  EXPECT_TRUE(f.registry.GetBestPeers(INT64_MIN).empty());
  // A count beyond the connected peers returns just those three, so the largest value must not be
  // used as a size.
  EXPECT_EQ(f.registry.GetBestPeers(INT64_MAX).size(), 3u);
}

}  // namespace
}  // namespace velquor
