// The table's rules as tables of cases, without Redis: admission under the limit, the merge of an
// update, the sweep's aging, time-out and removal, listing and ranking.

#include "registry/table_rules.h"

#include <gtest/gtest.h>

namespace velquor {
namespace {

using namespace std::chrono_literals;

// Splits the time since the start into whole seconds and a nanosecond rest: 300 s + 1 ns gives
// seconds 1748245542 and nanos 1. The argument must not be negative, or the remainder would make
// nanos negative too.
base::Instant at(std::chrono::nanoseconds sinceStart) {
  base::Instant instant;
  instant.seconds = 1748245242 + sinceStart.count() / 1'000'000'000;
  instant.nanos = static_cast<int32_t>(sinceStart.count() % 1'000'000'000);
  instant.offsetSeconds = 7200;
  return instant;
}

// With the default lastSeen the peer was last heard at at(0s), so a sweep run at at(x) sees a
// silence of exactly x.
Peer peer(const std::string& id, bool connected, std::chrono::nanoseconds lastSeen = 0s) {
  Peer p;
  p.ID = id;
  p.Connected = connected;
  p.LastSeen = at(lastSeen);
  return p;
}

PeerTable tableOf(std::initializer_list<Peer> peers) {
  PeerTable table;
  for (const Peer& p : peers) table.put(p);
  return table;
}

// Reads through pointers into the table, so the table they came from must still be alive and
// unchanged.
std::vector<std::string> idsOf(const std::vector<const TableRecord*>& records) {
  std::vector<std::string> ids;
  for (const TableRecord* r : records) ids.push_back(r->ID);
  return ids;
}

TEST(Admission, NewAndDisconnectedPeersNeedRoomConnectedOnesNever) {
  // The table holds two records: a limit of 3 leaves room for one more, 2 is exactly full, and 1,
  // 0 and -5 lie below the current size. Only "on", known and connected, passes at each of the
  // limits tried for it.
  const PeerTable full = tableOf({peer("on", true), peer("off", false)});
  const struct {
    const char* id;
    int64_t maxPeers;
    bool admitted;
  } cases[] = {
      {"new", 3, true},  {"new", 2, false}, {"off", 2, false}, {"on", 2, true},
      {"on", 1, true},   {"on", 0, true},   {"new", 0, false}, {"new", -5, false},
      {"off", 3, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(admits(full, c.id, c.maxPeers), c.admitted) << c.id << " limit " << c.maxPeers;
  }
}

// What an update that reports nothing leaves: the always-replaced fields emptied, the rest kept.
void onlyUnreportedKept(Peer& expected) {
  expected.Address.clear();
  expected.Port = 0;
  expected.Connected = false;
  expected.IsValidator = false;
  expected.Stake = 0;
  expected.SubnetIDs.reset();
}

// The known record starts with a distinct, non-default value in each field the test follows, so a
// kept field can be told from a cleared one. Each case changes a blank update, then applies the
// expected effect to a copy of the known record and compares the two whole.
TEST(Merge, ReplacesReportedFieldsAndKeepsUnreportedOnes) {
  Peer known = peer("a", true);
  known.Address = "10.0.0.1";
  known.Port = 1;
  known.NodeID = "node-a";
  known.Version = "v1";
  known.Latency = 40;
  known.Uptime = 99;
  known.IsValidator = true;
  known.Stake = 5;
  known.SubnetIDs = SubnetList{"s1"};
  known.ConnectionAge = 17;

  const struct {
    const char* name;
    void (*change)(Peer&);
    void (*expect)(Peer&);
  } cases[] = {
      {"nothing reported", [](Peer&) {}, onlyUnreportedKept},
      {"everything reported",
       [](Peer& u) {
         u.Address = "10.0.0.2";
         u.Port = 2;
         // NodeID here and ConnectionAge below differ from the known record but are missing from
         // the expectation, which shows that the merge ignores both.
         u.NodeID = "other";
         u.Connected = true;
         u.Version = "v2";
         u.Latency = 7;
         u.Uptime = 50;
         u.IsValidator = true;
         u.Stake = 9;
         // An empty list, not an unset one: it must replace the known list as it is, whereas the
         // case that reports nothing expects the field reset.
         u.SubnetIDs = SubnetList{};
         u.ConnectionAge = 99;
       },
       [](Peer& e) {
         e.Address = "10.0.0.2";
         e.Port = 2;
         e.Version = "v2";
         e.Latency = 7;
         e.Uptime = 50;
         e.Stake = 9;
         e.SubnetIDs = SubnetList{};
       }},
      {"negative latency and uptime are not reports",
       [](Peer& u) {
         // Only values above zero count as reported, so -1 leaves the known latency of 40 and
         // uptime of 99.
         u.Latency = -1;
         u.Uptime = -1;
       },
       onlyUnreportedKept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer update;
    update.ID = "a";
    c.change(update);
    // Merging into a fresh copy keeps one case from leaking into the next.
    Peer merged = known;
    mergeUpdate(merged, update, at(10s));
    Peer expected = known;
    expected.LastSeen = at(10s);
    c.expect(expected);
    EXPECT_EQ(merged, expected);
  }
}

// Both limits are compared with "greater than": at exactly 300 s the peer stays connected, and one
// nanosecond more disconnects it; 1800 s works the same way for removal. The age is truncated to
// whole seconds, so 119.9 s gives 119.
TEST(Sweep, AgesTimesOutAndRemovesAtExclusiveBoundaries) {
  const struct {
    std::chrono::nanoseconds silence;
    bool wasConnected;
    bool connected;
    bool present;
    int64_t age;
    bool timedOut;
  } cases[] = {
      {119s + 900ms, true, true, true, 119, false},
      {300s, true, true, true, 300, false},
      {300s + 1ns, true, false, true, 300, true},
      {300s + 1ns, false, false, true, 0, false},  // already disconnected: neither aged nor counted
      {1800s, false, false, true, 0, false},
      {1800s + 1ns, true, false, false, 0, true},  // connected to the end: timed out and removed
      {1800s + 1ns, false, false, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.silence.count());
    PeerTable table = tableOf({peer("a", c.wasConnected)});
    const SweepOutcome outcome = sweepTable(table, at(c.silence));
    // A failed ASSERT leaves the test at once, so the at("a") calls below never run on a table
    // that unexpectedly lacks the peer.
    ASSERT_EQ(table.count("a") == 1, c.present);
    EXPECT_EQ(outcome.timedOut, c.timedOut ? std::vector<std::string>{"a"} : std::vector<std::string>{});
    EXPECT_EQ(outcome.removed, c.present ? std::vector<std::string>{} : std::vector<std::string>{"a"});
    // A removed peer has no record left to inspect, so the connected and age columns of those rows
    // go unchecked.
    if (c.present) {
      EXPECT_EQ(table.at("a").Connected, c.connected);
      EXPECT_EQ(table.at("a").ConnectionAge, c.age);
    }
  }
}

// The ages 5, 50 and 500 all differ, which fixes the expected order despite the unstable sort. The
// disconnected validator "b" has the middle age, so each filter visibly drops a different peer.
TEST(Listing, FiltersAndOrdersLongestConnectedFirst) {
  Peer a = peer("a", true);
  a.ConnectionAge = 5;
  Peer b = peer("b", false);
  b.ConnectionAge = 50;
  b.IsValidator = true;
  Peer c = peer("c", true);
  c.ConnectionAge = 500;
  c.IsValidator = true;
  const PeerTable table = tableOf({a, b, c});
  const struct {
    bool connectedOnly, validatorsOnly;
    std::vector<std::string> ids;
  } cases[] = {
      {false, false, {"c", "b", "a"}},
      {true, false, {"c", "a"}},
      {false, true, {"c", "b"}},
      {true, true, {"c"}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(idsOf(listedPeers(table, k.connectedOnly, k.validatorsOnly)), k.ids);
  }
  EXPECT_TRUE(listedPeers(PeerTable{}, false, false).empty());
}

TEST(Ranking, ConnectedPeersByUptimeTimesHundredLessLatency) {
  auto scored = [](const char* id, bool connected, double uptime, int64_t latency) {
    Peer p = peer(id, connected);
    p.Uptime = uptime;
    p.Latency = latency;
    return p;
  };
  const PeerTable table = tableOf({scored("fast", true, 99, 10), scored("slow", true, 99, 500),
                                   scored("flaky", true, 50, 1), scored("gone", false, 100, 0)});
  // Scores: fast 9890, slow 9400, flaky 4999; "gone" would top them but is not connected.
  const struct {
    // Ten exceeds the three connected peers and yields them all, two cuts off "flaky", and zero
    // and -1 end at the early return with nothing.
    int64_t count;
    std::vector<std::string> ids;
  } cases[] = {
      {10, {"fast", "slow", "flaky"}},
      {2, {"fast", "slow"}},
      {0, {}},
      {-1, {}},
  };
  for (const auto& k : cases) EXPECT_EQ(idsOf(bestPeers(table, k.count)), k.ids) << k.count;
}

}  // namespace
}  // namespace velquor
