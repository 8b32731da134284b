// The maintenance sweep on a hand-driven clock, over an in-memory store: connection ages, the
// five-minute time-out and the thirty-minute removal, each boundary exclusive.

#include "jobs/sweep.h"

#include <gtest/gtest.h>

#include "metrics/peer_metrics.h"
#include "registry/testing/registry_fixture.h"

namespace velquor {
namespace {

using namespace std::chrono_literals;

// A registry and the metric set that the sweep counts its time-outs in.
struct SweepFixture : testing::RegistryFixture {
  void sweepOnce() { velquor::sweepOnce(registry, *metrics.ConnectionErrors); }

  PeerMetrics metrics = NewPeerMetrics();
};

TEST(Sweep, BoundariesAreExclusive) {
  const struct {
    std::chrono::nanoseconds silence;
    bool connected;
    bool present;
    int64_t age;
  } cases[] = {
      {119s + 900ms, true, true, 119},
      {300s, true, true, 300},
      {300s + 1ns, false, true, 300},
      {1800s, false, true, 1800},
      {1800s + 1ns, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.silence.count());
    SweepFixture f;
    Peer peer = testing::RegistryFixture::samplePeer("a");
    ASSERT_TRUE(f.registry.AddPeer(peer));
    f.clock.advance(c.silence);
    f.sweepOnce();

    ASSERT_EQ(f.registry.record("a").has_value(), c.present);
    const bool storedCopy = f.store.copy("a").has_value();
    if (!c.present) {
      EXPECT_FALSE(storedCopy);
      EXPECT_EQ(f.metrics.ConnectionErrors->value(), 1);  // aged, timed out, removed
      continue;
    }
    const Peer swept = f.registry.record("a").value();
    EXPECT_EQ(swept.Connected, c.connected);
    EXPECT_EQ(swept.ConnectionAge, c.age);
    EXPECT_EQ(f.metrics.ConnectionErrors->value(), c.connected ? 0 : 1);
    // A timed-out peer's stored copy is deleted, so a lookup reports it disconnected.
    EXPECT_EQ(storedCopy, c.connected);
    EXPECT_EQ(f.registry.GetPeer("a")->Connected, c.connected);
  }
}

TEST(Sweep, RefreshedPeerNeverTimesOutAndDisconnectedPeersAreNotCountedAgain) {
  SweepFixture f;
  Peer refreshed = testing::RegistryFixture::samplePeer("refreshed");
  Peer removed = testing::RegistryFixture::samplePeer("removed");
  ASSERT_TRUE(f.registry.AddPeer(refreshed));
  ASSERT_TRUE(f.registry.AddPeer(removed));
  ASSERT_TRUE(f.registry.RemovePeer("removed"));

  for (int pass = 1; pass <= 10; ++pass) {
    f.clock.advance(120s);
    f.sweepOnce();
    EXPECT_EQ(f.registry.record("refreshed").value().ConnectionAge, pass % 2 == 1 ? 120 : 240);
    if (pass % 2 == 0) {
      Peer again = testing::RegistryFixture::samplePeer("refreshed");
      ASSERT_TRUE(f.registry.AddPeer(again));
    }
  }
  EXPECT_TRUE(f.registry.record("refreshed").value().Connected);
  EXPECT_EQ(f.metrics.ConnectionErrors->value(), 0);
  // 1200 s after its removal the disconnected peer is still there, with its age never refreshed.
  EXPECT_EQ(f.registry.record("removed").value().ConnectionAge, 0);

  f.clock.advance(601s);
  f.sweepOnce();
  EXPECT_FALSE(f.registry.record("removed").has_value());
  // Left silent for 601 s, the refreshed peer times out: the only error counted.
  EXPECT_FALSE(f.registry.record("refreshed").value().Connected);
  EXPECT_EQ(f.metrics.ConnectionErrors->value(), 1);
}

TEST(Sweep, TimedOutPeerComesBackWithAnUpdate) {
  SweepFixture f;
  Peer peer = testing::RegistryFixture::samplePeer("a");
  ASSERT_TRUE(f.registry.AddPeer(peer));
  f.clock.advance(301s);
  f.sweepOnce();
  EXPECT_TRUE(f.registry.ListPeers(true, false).empty());
  EXPECT_TRUE(f.registry.GetBestPeers(10).empty());

  Peer again = testing::RegistryFixture::samplePeer("a");
  ASSERT_TRUE(f.registry.AddPeer(again));
  EXPECT_EQ(f.registry.ListPeers(true, false).size(), 1u);
}

TEST(Sweep, RemovesManyStalePeersInOnePass) {
  SweepFixture f;
  for (int i = 0; i < 20; ++i) {
    Peer peer = testing::RegistryFixture::samplePeer("p" + std::to_string(i));
    ASSERT_TRUE(f.registry.AddPeer(peer));
  }
  f.clock.advance(1801s);
  f.sweepOnce();
  EXPECT_TRUE(f.registry.records().empty());
  EXPECT_EQ(f.metrics.ConnectionErrors->value(), 20);
  EXPECT_EQ(f.store.size(), 0u);
}

}  // namespace
}  // namespace velquor
