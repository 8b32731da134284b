// The maintenance sweep on a hand-driven clock: connection ages, the five-minute time-out and the
// thirty-minute removal, each boundary exclusive.

#include <gtest/gtest.h>

#include "tests/service_fixture.h"

namespace velquor {
namespace {

using testing::ServiceFixture;
using namespace std::chrono_literals;

// Each case adds one peer, lets the clock run for `silence` and sweeps once, then checks the
// table, the stored copy and the error count together.
TEST(Sweep, BoundariesAreExclusive) {
  const struct {
    std::chrono::nanoseconds silence;
    bool connected;
    bool present;
    // Whole seconds with the fraction dropped: 119.9 s of silence gives 119, and 300 s plus 1 ns
    // gives 300 although that nanosecond already disconnects the peer. Not compared when the peer
    // is gone.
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
    ServiceFixture f;
    Peer peer = ServiceFixture::samplePeer("a");
    ASSERT_TRUE(f.service->AddPeer(peer));
    f.clock.advance(c.silence);
    f.service->sweepOnce();
    // The sweep only queues its deletions, so the store has to catch up before its copy is looked
    // at.
    f.awaitStore();

    ASSERT_EQ(f.service->peers.count("a") == 1, c.present);
    const bool storedCopy = f.store->get("peer:a").value().has_value();
    if (!c.present) {
      EXPECT_FALSE(storedCopy);
      EXPECT_EQ(f.service->metrics.ConnectionErrors->value(), 1);  // aged, timed out, removed
      continue;
    }
    const Peer& swept = f.service->peers.at("a");
    EXPECT_EQ(swept.Connected, c.connected);
    EXPECT_EQ(swept.ConnectionAge, c.age);
    EXPECT_EQ(f.service->metrics.ConnectionErrors->value(), c.connected ? 0 : 1);
    // A timed-out peer's stored copy is deleted, so a lookup reports it disconnected.
    EXPECT_EQ(storedCopy, c.connected);
    EXPECT_EQ(f.service->GetPeer("a")->Connected, c.connected);
  }
}

TEST(Sweep, RefreshedPeerNeverTimesOutAndDisconnectedPeersAreNotCountedAgain) {
  ServiceFixture f;
  Peer refreshed = ServiceFixture::samplePeer("refreshed");
  Peer removed = ServiceFixture::samplePeer("removed");
  ASSERT_TRUE(f.service->AddPeer(refreshed));
  ASSERT_TRUE(f.service->AddPeer(removed));
  // Removal leaves the record in the table as disconnected; only a sweep takes it out.
  ASSERT_TRUE(f.service->RemovePeer("removed"));

  // Ten passes of 120 s with a refresh after every second one: the silence reaches 240 s at most,
  // below the 300 s limit, and the age reads 120 on odd passes and 240 on even ones.
  for (int pass = 1; pass <= 10; ++pass) {
    f.clock.advance(120s);
    f.service->sweepOnce();
    EXPECT_EQ(f.service->peers.at("refreshed").ConnectionAge, pass % 2 == 1 ? 120 : 240);
    if (pass % 2 == 0) {
      Peer again = ServiceFixture::samplePeer("refreshed");
      ASSERT_TRUE(f.service->AddPeer(again));
    }
  }
  EXPECT_TRUE(f.service->peers.at("refreshed").Connected);
  EXPECT_EQ(f.service->metrics.ConnectionErrors->value(), 0);
  // 1200 s after its removal the disconnected peer is still there, with its age never refreshed.
  EXPECT_EQ(f.service->peers.at("removed").ConnectionAge, 0);

  // The removed peer has now been silent for 1200 + 601 = 1801 s, just past the removal limit. The
  // other was refreshed at 1200 s, so its 601 s pass only the time-out limit.
  f.clock.advance(601s);
  f.service->sweepOnce();
  EXPECT_EQ(f.service->peers.count("removed"), 0u);
  // Left silent for 601 s, the refreshed peer times out: the only error counted.
  EXPECT_FALSE(f.service->peers.at("refreshed").Connected);
  EXPECT_EQ(f.service->metrics.ConnectionErrors->value(), 1);
}

TEST(Sweep, TimedOutPeerComesBackWithAnUpdate) {
  ServiceFixture f;
  Peer peer = ServiceFixture::samplePeer("a");
  ASSERT_TRUE(f.service->AddPeer(peer));
  f.clock.advance(301s);
  f.service->sweepOnce();
  // The record is still in the table, since 301 s is far from the removal limit, but a
  // disconnected peer appears in neither answer.
  EXPECT_TRUE(f.service->ListPeers(true, false).empty());
  EXPECT_TRUE(f.service->GetBestPeers(10).empty());

  Peer again = ServiceFixture::samplePeer("a");
  ASSERT_TRUE(f.service->AddPeer(again));
  EXPECT_EQ(f.service->ListPeers(true, false).size(), 1u);
}

TEST(Sweep, RemovesManyStalePeersInOnePass) {
  ServiceFixture f;
  for (int i = 0; i < 20; ++i) {
    Peer peer = ServiceFixture::samplePeer("p" + std::to_string(i));
    ASSERT_TRUE(f.service->AddPeer(peer));
  }
  // Past both limits at once: each peer is timed out and removed by the same sweep, so each still
  // counts as one connection error.
  f.clock.advance(1801s);
  f.service->sweepOnce();
  f.awaitStore();
  EXPECT_TRUE(f.service->peers.empty());
  EXPECT_EQ(f.service->metrics.ConnectionErrors->value(), 20);
  auto keys = f.store->command({"dbsize"});
  ASSERT_TRUE(keys.ok());
  EXPECT_EQ(keys->integer, 0);
}

}  // namespace
}  // namespace velquor
