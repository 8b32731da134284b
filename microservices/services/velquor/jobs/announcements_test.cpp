// The discovery announcement: the exact message bytes, and what one pass publishes. (Its way to
// a real subscriber of "peer_discovery": store/store_copies_test.cpp.)

#include "jobs/announcements.h"

#include <gtest/gtest.h>

#include "registry/peer_json.h"
#include "registry/testing/registry_fixture.h"

namespace velquor {
namespace {

using testing::RegistryFixture;

TEST(DiscoveryMessage, IsCompactOrderedAndEscaped) {
  Peer first;
  first.ID = "peer-a";
  first.Address = "10.0.0.5";
  first.Port = 7400;
  first.NodeID = "node-a";
  Peer second;
  second.ID = "b&<c>";
  second.Address = "";
  second.Port = -1;

  base::Instant at;
  at.seconds = 1748252442;  // 2025-05-26T09:40:42.5Z, shown at +02:00
  at.nanos = 500'000'000;
  at.offsetSeconds = 7200;

  const std::vector<std::shared_ptr<const std::string>> entries = {
      std::make_shared<const std::string>(announcementEntry(first)),
      std::make_shared<const std::string>(announcementEntry(second))};
  // The peers stand first although discoveryMessage adds them last, because json::SortedObject
  // orders members by name. The 500'000'000 ns print as .5, and 09:40:42 UTC with an offset of
  // 7200 s prints as 11:40:42+02:00.
  EXPECT_EQ(discoveryMessage(entries, "velquor-1", at),
            R"({"peers":[{"address":"10.0.0.5","id":"peer-a","node_id":"node-a","port":7400},)"
            R"({"address":"","id":"b\u0026\u003cc\u003e","node_id":"","port":-1}],)"
            R"("source":"velquor-1","timestamp":"2025-05-26T11:40:42.5+02:00"})");
}

TEST(Discovery, PublishesConnectedPeersInConnectionAgeOrder) {
  // The encoder goes in with the fixture because the table makes the entries; announceOnce only
  // collects them.
  RegistryFixture f(100, announcementEntry);
  std::vector<std::string> published;
  auto announce = [&] {
    announceOnce(f.registry, "node<1>", f.clock,
                 [&](const std::string& message) { published.push_back(message); });
  };

  // Nothing for an empty table, nor for one with only disconnected peers.
  announce();
  Peer gone = RegistryFixture::samplePeer("gone");
  gone.Connected = false;
  ASSERT_TRUE(f.registry.AddPeer(gone));
  announce();
  EXPECT_TRUE(published.empty());

  for (const auto& [id, age] : std::vector<std::pair<std::string, int64_t>>{
           {"young", 0}, {"old", 300}, {"middle", 120}}) {
    Peer peer = RegistryFixture::samplePeer(id);
    // Only "middle" is not a validator, yet it is announced in its place by age: the flag neither
    // filters nor orders the entries.
    peer.IsValidator = id != "middle";
    peer.ConnectionAge = age;
    // The ages 0, 300 and 120 go in unsorted, so the expected order of old, middle, young cannot
    // come from the order of insertion.
    f.registry.restore({peer});
  }
  announce();

  // One message in all: the first two passes added none.
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0],
            R"({"peers":[)"
            R"({"address":"10.0.0.5","id":"old","node_id":"node-old","port":7400},)"
            R"({"address":"10.0.0.5","id":"middle","node_id":"node-middle","port":7400},)"
            R"({"address":"10.0.0.5","id":"young","node_id":"node-young","port":7400}],)"
            R"("source":"node\u003c1\u003e","timestamp":"2025-05-26T09:40:42+02:00"})");
}

}  // namespace
}  // namespace velquor
