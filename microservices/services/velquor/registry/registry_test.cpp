// The registry operations against a real Redis server: the peer limit, the merge of an update,
// what reaches the store, the store-first lookup with its fallback, listing and ranking, and the
// connections counter.

#include <gtest/gtest.h>

#include "registry/peer_json.h"
#include "tests/service_fixture.h"

namespace velquor {
namespace {

using testing::ServiceFixture;
using namespace std::chrono_literals;

double connections(const ServiceFixture& f, const char* type) {
  return f.service->metrics.PeerConnections->withLabelValues({type, "success"}).value();
}

std::vector<std::string> ids(const std::vector<Peer>& peers) {
  std::vector<std::string> out;
  for (const auto& peer : peers) out.push_back(peer.ID);
  return out;
}

TEST(AddPeer, NewPeerIsStampedStoredWithExpiryAndCounted) {
  ServiceFixture f;
  Peer peer = ServiceFixture::samplePeer("a");
  peer.ConnectionAge = 77;
  ASSERT_TRUE(f.service->AddPeer(peer));

  EXPECT_EQ(peer.LastSeen, f.clock.now());
  EXPECT_EQ(peer.ConnectionAge, 0);
  EXPECT_EQ(f.service->peers.at("a"), peer);

  auto stored = f.store->get("peer:a");
  ASSERT_TRUE(stored.ok() && stored.value());
  EXPECT_EQ(*stored.value(), peerToJson(peer));
  auto ttl = f.store->command({"ttl", "peer:a"});
  ASSERT_TRUE(ttl.ok());
  EXPECT_GE(ttl->integer, 3590);
  EXPECT_LE(ttl->integer, 3600);
  EXPECT_EQ(connections(f, "add"), 1);
}

TEST(AddPeer, UpdateMergesIntoTheTableAndStoresTheMergedRecord) {
  ServiceFixture f;
  Peer original = ServiceFixture::samplePeer("a");
  ASSERT_TRUE(f.service->AddPeer(original));
  f.clock.advance(10s);

  // Zero latency and uptime and an empty version mean "not reported"; the rest replaces.
  Peer update;
  update.ID = "a";
  update.Address = "10.0.0.9";
  update.Port = 7500;
  update.NodeID = "other-node";
  update.Connected = false;
  update.Latency = 0;
  update.Uptime = -1;
  update.IsValidator = false;
  update.Stake = 0;
  ASSERT_TRUE(f.service->AddPeer(update));

  const Peer& merged = f.service->peers.at("a");
  EXPECT_EQ(merged.Address, "10.0.0.9");
  EXPECT_EQ(merged.Port, 7500);
  EXPECT_EQ(merged.NodeID, original.NodeID);
  EXPECT_FALSE(merged.Connected);
  EXPECT_EQ(merged.LastSeen, f.clock.now());
  EXPECT_EQ(merged.Version, original.Version);
  EXPECT_EQ(merged.Latency, original.Latency);
  EXPECT_EQ(merged.Uptime, original.Uptime);
  EXPECT_FALSE(merged.IsValidator);
  EXPECT_EQ(merged.Stake, 0);
  EXPECT_FALSE(merged.SubnetIDs.has_value());

  // The caller, the store and therefore the lookup all see the merged record.
  EXPECT_EQ(update, merged);
  EXPECT_EQ(*f.store->get("peer:a").value(), peerToJson(merged));
  EXPECT_EQ(f.service->GetPeer("a").value(), merged);

  Peer reported;
  reported.ID = "a";
  reported.Version = "2.0";
  reported.Latency = 5;
  reported.Uptime = 90;
  reported.SubnetIDs = SubnetList{};
  ASSERT_TRUE(f.service->AddPeer(reported));
  EXPECT_EQ(f.service->peers.at("a").Version, "2.0");
  EXPECT_EQ(f.service->peers.at("a").Latency, 5);
  EXPECT_EQ(f.service->peers.at("a").Uptime, 90);
  EXPECT_EQ(f.service->peers.at("a").SubnetIDs, SubnetList{});
  EXPECT_EQ(connections(f, "add"), 3);
}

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
    ServiceFixture f(c.limit);
    for (int i = 0; i < c.known; ++i) {
      Peer peer = ServiceFixture::samplePeer("p" + std::to_string(i));
      ASSERT_TRUE(f.service->AddPeer(peer));
    }
    if (c.incoming == kDisconnectedKnown) {
      ASSERT_TRUE(f.service->RemovePeer("p0"));
    }
    const double addsBefore = c.known == 0 ? 0 : connections(f, "add");

    Peer incoming = ServiceFixture::samplePeer(c.incoming == kNewId ? "new" : "p0");
    incoming.Address = "changed";
    auto added = f.service->AddPeer(incoming);
    EXPECT_EQ(added.ok(), c.accepted);
    if (c.accepted) continue;

    EXPECT_EQ(added.error().kind, RegistryError::Kind::peerLimit);
    EXPECT_EQ(added.error().message,
              "maximum number of peers reached (" + std::to_string(c.limit) + ")");
    EXPECT_EQ(f.service->peers.size(), static_cast<size_t>(c.known));
    if (c.incoming != kNewId) {
      EXPECT_EQ(f.service->peers.at("p0").Address, "10.0.0.5");
    }
    EXPECT_FALSE(f.store->get("peer:" + incoming.ID).value().has_value());
    if (c.known) {
      EXPECT_EQ(connections(f, "add"), addsBefore);
    }
  }
}

TEST(RemovePeer, MarksDisconnectedDeletesTheCopyAndCountsEachTime) {
  ServiceFixture f;
  Peer peer = ServiceFixture::samplePeer("a");
  ASSERT_TRUE(f.service->AddPeer(peer));

  auto missing = f.service->RemovePeer("nobody");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, RegistryError::Kind::notFound);
  EXPECT_EQ(missing.error().message, "peer nobody not found");

  f.clock.advance(5s);
  ASSERT_TRUE(f.service->RemovePeer("a"));
  const base::Instant first = f.service->peers.at("a").LastSeen;
  EXPECT_EQ(first, f.clock.now());
  EXPECT_FALSE(f.store->get("peer:a").value().has_value());

  f.clock.advance(5s);
  ASSERT_TRUE(f.service->RemovePeer("a"));
  EXPECT_GT(f.service->peers.at("a").LastSeen.seconds, first.seconds);
  EXPECT_EQ(connections(f, "remove"), 2);

  // With no stored copy the lookup answers from the table.
  auto found = f.service->GetPeer("a");
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->Connected);
}

TEST(GetPeer, ReadsTheStoreFirstAndFallsBackToTheTable) {
  ServiceFixture f;
  Peer inTable = ServiceFixture::samplePeer("a");
  ASSERT_TRUE(f.service->AddPeer(inTable));

  // A copy written by an earlier run is found although the table never saw it.
  Peer onlyStored = ServiceFixture::samplePeer("old");
  ASSERT_TRUE(f.store->set("peer:old", peerToJson(onlyStored), 3600s));
  EXPECT_EQ(f.service->GetPeer("old").value(), onlyStored);
  EXPECT_TRUE(ids(f.service->ListPeers(false, false)) == std::vector<std::string>{"a"});

  // An undecodable copy, or one followed by other text, sends the lookup to the table.
  for (const char* bad : {"not json", R"({"id":"a"} trailing)", R"({"port":"80"})"}) {
    ASSERT_TRUE(f.store->set("peer:a", bad, 3600s));
    EXPECT_EQ(f.service->GetPeer("a").value(), f.service->peers.at("a")) << bad;
    ASSERT_TRUE(f.store->set("peer:gone", bad, 3600s));
    auto missing = f.service->GetPeer("gone");
    ASSERT_FALSE(missing) << bad;
    EXPECT_EQ(missing.error().kind, RegistryError::Kind::notFound);
    EXPECT_EQ(missing.error().message, "peer gone not found");
  }
}

TEST(Registry, KeepsWorkingFromTheTableWhileRedisIsDown) {
  ServiceFixture f;
  f.redisServer.stop();

  Peer peer = ServiceFixture::samplePeer("a");
  ASSERT_TRUE(f.service->AddPeer(peer));
  EXPECT_EQ(f.service->GetPeer("a").value(), peer);
  ASSERT_TRUE(f.service->RemovePeer("a"));
  EXPECT_EQ(connections(f, "add"), 1);
  EXPECT_EQ(connections(f, "remove"), 1);
}

TEST(ListPeers, FiltersAndOrdersByConnectionAge) {
  ServiceFixture f;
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
  for (const auto& p : peers) {
    Peer peer = ServiceFixture::samplePeer(p.id);
    peer.Connected = p.connected;
    peer.IsValidator = p.validator;
    ASSERT_TRUE(f.service->AddPeer(peer));
    f.service->peers.update(f.service->peers.find(p.id),
                            [&](Peer& peer) { peer.ConnectionAge = p.age; });
  }

  using V = std::vector<std::string>;
  EXPECT_EQ(ids(f.service->ListPeers(false, false)),
            (V{"old-validator", "middle", "gone-validator", "young-validator"}));
  EXPECT_EQ(ids(f.service->ListPeers(true, false)), (V{"old-validator", "middle", "young-validator"}));
  EXPECT_EQ(ids(f.service->ListPeers(false, true)),
            (V{"old-validator", "gone-validator", "young-validator"}));
  EXPECT_EQ(ids(f.service->ListPeers(true, true)), (V{"old-validator", "young-validator"}));

  ServiceFixture empty;
  EXPECT_TRUE(empty.service->ListPeers(false, false).empty());
}

TEST(GetBestPeers, RanksConnectedPeersByScore) {
  ServiceFixture f;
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
    Peer peer = ServiceFixture::samplePeer(p.id);
    peer.Uptime = p.uptime;
    peer.Latency = p.latency;
    peer.Connected = p.connected;
    ASSERT_TRUE(f.service->AddPeer(peer));
  }

  using V = std::vector<std::string>;
  EXPECT_EQ(ids(f.service->GetBestPeers(10)), (V{"steady", "fast", "flaky"}));
  EXPECT_EQ(ids(f.service->GetBestPeers(2)), (V{"steady", "fast"}));
  EXPECT_TRUE(f.service->GetBestPeers(0).empty());
  EXPECT_TRUE(f.service->GetBestPeers(-1).empty());
  EXPECT_TRUE(f.service->GetBestPeers(INT64_MIN).empty());
  EXPECT_EQ(f.service->GetBestPeers(INT64_MAX).size(), 3u);
}

}  // namespace
}  // namespace velquor
