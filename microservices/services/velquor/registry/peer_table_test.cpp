// The table's kept encodings under random sequences of every kind of change (adds, updates,
// removal marks, the sweep's aging, time-outs and removals): each record's encodings always equal
// a fresh encoding of the record, the table's count of JSON bytes their sum, its counts of
// connected and validator records those of a scan, and the lists joined
// from them (or kept from an earlier request while the table did not change) equal the lists
// encoded afresh.

#include <gtest/gtest.h>

#include <random>

#include "registry/peer_json.h"
#include "registry/testing/registry_fixture.h"

namespace velquor {
namespace {

using testing::RegistryFixture;
using namespace std::chrono_literals;

// A stand-in announcement entry: the table renews it with the record.
std::string entryOf(const Peer& peer) {
  return peer.ID + "@" + peer.Address + ":" + std::to_string(peer.Port);
}

std::string freshList(const std::vector<Peer>& peers) {
  std::string json;
  appendPeerListJson(json, peers);
  return json + "\n";
}

TEST(PeerTable, KeptEncodingsFollowEveryChange) {
  RegistryFixture f(12, entryOf);
  std::mt19937 random(20261216);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };

  for (int step = 0; step < 400; ++step) {
    const std::string id = "p" + std::to_string(pick(16));
    switch (pick(6)) {
      case 0:
      case 1: {
        Peer peer = RegistryFixture::samplePeer(id);
        peer.Connected = pick(4) != 0;
        peer.IsValidator = pick(2) == 0;
        peer.Latency = pick(3) == 0 ? 0 : pick(500);
        peer.Uptime = pick(3) == 0 ? 0 : pick(1000) / 10.0;
        peer.Version = pick(2) == 0 ? "" : "v" + std::to_string(pick(9));
        peer.Address = pick(5) == 0 ? "<&>\n" : "10.0.0." + std::to_string(pick(250));
        if (pick(3) == 0) peer.SubnetIDs.reset();
        if (auto answer = f.registry.AddPeer(peer)) {
          EXPECT_EQ(**answer, peerToJson(peer));
        }
        break;
      }
      case 2:
        (void)f.registry.RemovePeer(id);
        break;
      case 3:
        f.clock.advance(std::chrono::seconds(pick(400)));
        (void)f.registry.sweep();
        break;
      default:
        f.clock.advance(std::chrono::seconds(pick(30)));
    }

    uint64_t jsonBytes = 0;
    PeerCounts scanned;
    for (const TableRecord& record : f.registry.records()) {
      ASSERT_EQ(*record.json, peerToJson(record)) << "step " << step;
      ASSERT_EQ(*record.announcement, entryOf(record)) << "step " << step;
      jsonBytes += record.json->size();
      ++scanned.total;
      scanned.connected += record.Connected ? 1 : 0;
      scanned.validators += record.IsValidator ? 1 : 0;
    }
    ASSERT_EQ(f.registry.jsonBytes(), jsonBytes) << "step " << step;
    const PeerCounts counts = f.registry.countPeers();
    ASSERT_EQ(counts.total, scanned.total) << "step " << step;
    ASSERT_EQ(counts.connected, scanned.connected) << "step " << step;
    ASSERT_EQ(counts.validators, scanned.validators) << "step " << step;
    for (bool connected : {false, true}) {
      for (bool validators : {false, true}) {
        ASSERT_EQ(*f.registry.ListPeersJson(connected, validators),
                  freshList(f.registry.ListPeers(connected, validators)));
      }
    }
    for (int64_t count : {-1, 0, 3, 10}) {
      ASSERT_EQ(*f.registry.GetBestPeersJson(count), freshList(f.registry.GetBestPeers(count)));
    }
  }
}

}  // namespace
}  // namespace velquor
