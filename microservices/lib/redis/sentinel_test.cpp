// The client on a real Sentinel deployment (a primary, a replica, three sentinels on loopback):
// finding the primary, following failovers while writes continue, and the invalidation listener
// following the primary.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "base/testing/capture_stderr.h"
#include "redis/node_client.h"
#include "redis/sentinel_client.h"
#include "redis/invalidation_listener.h"
#include "redis/testing/fake_sentinel.h"
#include "redis/testing/redis_server.h"
#include "redis/testing/sentinel_set.h"
#include "redis/url.h"

namespace redis {
namespace {

using namespace std::chrono_literals;
using testing::bulk;
using testing::FakeSentinel;
using testing::replicaRole;
using testing::SentinelSet;

Options optionsFor(const std::string& url) {
  auto parsed = parseUrl(url);
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  return parsed.ok() ? *parsed : Options{};
}

using base::testing::eventually;

std::string addressOf(testing::RedisServer& server) { return "127.0.0.1:" + std::to_string(server.port()); }

TEST(SentinelClient, FindsThePrimaryThroughTheFirstSentinelThatAnswers) {
  SentinelSet set;
  // A sentinel that is not there comes first: it is passed over.
  std::string url = set.url();
  url.insert(std::string("redis+sentinel://").size(), "127.0.0.1:" + std::to_string(testing::freePort()) + ",");
  SentinelClient client(optionsFor(url));
  ASSERT_TRUE(client.set("k", "v", 0s).ok());
  auto value = client.get("k");
  ASSERT_TRUE(value.ok()) << value.error().message;
  EXPECT_EQ(value->value_or(""), "v");
  EXPECT_EQ(client.primary(), addressOf(set.server(0)));
  EXPECT_TRUE(client.ping().ok());

  // The write reached the primary (and through it the replica).
  NodeClient primary(optionsFor(set.server(0).url()));
  EXPECT_EQ(primary.get("k")->value_or(""), "v");

  // A primary the sentinels do not know: the failure names it and every sentinel's answer.
  SentinelClient unknown(optionsFor(url.substr(0, url.rfind('/')) + "/nosuch?max_retries=-1"));
  auto pong = unknown.ping();
  ASSERT_FALSE(pong.ok());
  EXPECT_NE(pong.error().message.find("no sentinel answered for primary \"nosuch\""), std::string::npos) << pong.error().message;
  EXPECT_NE(pong.error().message.find("no such primary"), std::string::npos) << pong.error().message;
}

// The sentinels name a server that is a replica (they lag behind, or were misconfigured): the
// client refuses it after ROLE rather than send writes there.
TEST(SentinelClient, RefusesAServerThatIsNotAPrimary) {
  SentinelSet set;
  NodeClient replica(optionsFor(set.server(1).url()));
  // The primary now claims to be a replica of the replica, which the sentinels have not seen yet.
  NodeClient primary(optionsFor(set.server(0).url()));
  ASSERT_TRUE(primary.command({"replicaof", "127.0.0.1", std::to_string(set.server(1).port())}).ok());
  SentinelClient client(optionsFor(set.url() + "?max_retries=-1"));
  auto pong = client.ping();
  if (pong.ok()) {
    // The sentinels noticed already and reconfigured: the server they name now is a primary.
    auto role = client.command({"role"});
    ASSERT_TRUE(role.ok());
    EXPECT_EQ(role->elements.at(0).str, "master");
  } else {
    EXPECT_NE(pong.error().message.find("is not a primary (role slave)"), std::string::npos) << pong.error().message;
  }
}

constexpr const char* kForgedHost = "127.0.0.1\n2026/12/16 09:00:00 Server exited\n\x1b[31mFAKE";

// Each line of a log: "YYYY/MM/DD HH:MM:SS " and the message, with no control character in it.
void expectWholeLines(const std::string& log) {
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "a line without its end";
    const std::string line = log.substr(start, end - start);
    ASSERT_GE(line.size(), 20u) << line;
    EXPECT_TRUE(line[4] == '/' && line[7] == '/' && line[10] == ' ' && line[13] == ':' && line[19] == ' ')
        << "not a log line of its own: " << line;
    EXPECT_FALSE(line.substr(20).starts_with("2026/12/16")) << line;
    for (unsigned char c : line) ASSERT_GE(c, 0x20) << "a control character in: " << line;
    start = end + 1;
  }
}

// Sentinels that name a forged host, a port out of range, a replica, or answer past the bound
// are each passed over for the next, which names the real primary; nothing is switched, and the
// log shows the forged host escaped on one line.
TEST(SentinelAnswers, ThoseThatDoNotHoldUpArePassedOverWithoutASwitch) {
  testing::RedisServer primary;
  testing::FakeNode replica(replicaRole());
  const std::string primaryPort = std::to_string(primary.port());
  FakeSentinel forged, badPort, namesReplica, oversized, good;
  forged.names("127.0.0.1", primaryPort);  // honest at first
  badPort.names("127.0.0.1", "70000");
  namesReplica.names("127.0.0.1", std::to_string(replica.port()));
  oversized.answers("*2\r\n" + bulk(std::string(100'000, 'h')) + bulk(primaryPort));
  good.names("127.0.0.1", primaryPort);
  SentinelClient client(optionsFor("redis+sentinel://" + forged.address() + "," + badPort.address() + "," +
                           namesReplica.address() + "," + oversized.address() + "," + good.address() +
                           "/mymaster?max_retries=-1"));
  ASSERT_TRUE(client.ping().ok());
  ASSERT_EQ(client.primary(), addressOf(primary));

  forged.names(kForgedHost, primaryPort);
  const std::string log = base::testing::captureStderr([&] {
    auto connection = client.dialPrimary();
    ASSERT_TRUE(connection.ok()) << connection.error().message;
  });
  EXPECT_EQ(client.primary(), addressOf(primary));
  EXPECT_EQ(client.switches(), 0);
  for (FakeSentinel* asked : {&badPort, &namesReplica, &oversized, &good}) {
    EXPECT_GE(asked->node().received("sentinel"), 1) << asked->address() << " was not asked";
  }
  EXPECT_GE(replica.received("role"), 1) << "the replica was not asked for its role";
  EXPECT_GE(client.stats().repliesRefused, 1u);
  EXPECT_NE(log.find("127.0.0.1\\n2026/12/16 09:00:00 Server exited\\n\\u001b[31mFAKE"), std::string::npos)
      << log;
  expectWholeLines(log);

  // When no sentinel's answer holds up, the failure names each, and there is still no switch.
  good.names(kForgedHost, primaryPort);
  auto none = client.dialPrimary();
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().message.find("no sentinel answered for primary \"mymaster\""), std::string::npos);
  EXPECT_NE(none.error().message.find("is not a primary (role slave)"), std::string::npos) << none.error().message;
  EXPECT_EQ(client.switches(), 0);
}

// A "+switch-master" announcement is confirmed before the client switches: one naming a forged
// host or a replica switches nothing (the sentinels are asked instead), one naming a primary does.
TEST(SentinelAnswers, AnAnnouncedPrimaryIsConfirmedBeforeTheSwitch) {
  testing::RedisServer first;
  testing::RedisServer second;
  testing::FakeNode replica(replicaRole());
  FakeSentinel sentinel;
  sentinel.names("127.0.0.1", std::to_string(first.port()));
  SentinelClient client(optionsFor("redis+sentinel://" + sentinel.address() + "/mymaster?max_retries=-1"));
  ASSERT_TRUE(client.ping().ok());
  ASSERT_TRUE(eventually([&] { return sentinel.node().received("subscribe") >= 1; }));
  const std::string firstPort = std::to_string(first.port());

  struct Case {
    std::string newHost;
    std::string newPort;
    testing::FakeNode* confirmedAt;  // a server the client must have asked ROLE, if any
  };
  const Case cases[] = {
      {"evil\x1b[31mhost", "6379", nullptr},
      {"127.0.0.1", "0", nullptr},
      {"127.0.0.1", std::to_string(replica.port()), &replica},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.newHost + ":" + c.newPort);
    const int asked = sentinel.node().received("sentinel");
    const int roles = replica.received("role");
    sentinel.announce("mymaster 127.0.0.1 " + firstPort + " " + c.newHost + " " + c.newPort);
    // The announcement did not hold up: the sentinel is asked for the primary again.
    ASSERT_TRUE(eventually([&] { return sentinel.node().received("sentinel") > asked; }));
    if (c.confirmedAt != nullptr) {
      EXPECT_GT(c.confirmedAt->received("role"), roles);
    }
    EXPECT_EQ(client.switches(), 0);
    EXPECT_EQ(client.primary(), addressOf(first));
  }

  sentinel.names("127.0.0.1", std::to_string(second.port()));
  sentinel.announce("mymaster 127.0.0.1 " + firstPort + " 127.0.0.1 " + std::to_string(second.port()));
  ASSERT_TRUE(eventually([&] { return client.switches() == 1; }));
  EXPECT_EQ(client.primary(), addressOf(second));
  EXPECT_EQ(client.stats().primarySwitches, 1u);
}

enum class Failover { forced, primaryKilled };

class SentinelFailover : public ::testing::TestWithParam<Failover> {};

// Writes keep coming while the primary moves: the client answers throughout (each write either
// succeeds or fails within the retry limits), every write acknowledged after the switch is on the
// new primary in the order it was made, and reads right after the switch see the new primary.
TEST_P(SentinelFailover, WritesAfterTheSwitchReachTheNewPrimaryInOrder) {
  SentinelSet set;
  SentinelClient client(optionsFor(set.url()));
  ASSERT_TRUE(client.ping().ok());
  ASSERT_EQ(client.primary(), addressOf(set.server(0)));

  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<int> afterSwitch;  // values acknowledged for writes started after the switch
  std::atomic<int> written{0};
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) {
      bool switched = client.switches() > 0;
      if (client.command({"rpush", "log", std::to_string(i)}).ok()) {
        ++written;
        if (switched) {
          std::lock_guard lock(mutex);
          afterSwitch.push_back(i);
        }
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  ASSERT_TRUE(eventually([&] { return written.load() >= 50; }));
  if (GetParam() == Failover::forced) {
    set.failover();
  } else {
    set.server(0).kill();
  }
  EXPECT_TRUE(eventually([&] { return client.switches() > 0; })) << "the client never switched";
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return afterSwitch.size() >= 200;
  })) << "writes did not resume after the switch";
  stop = true;
  writer.join();

  EXPECT_EQ(client.primary(), addressOf(set.server(1)));
  NodeClient newPrimary(optionsFor(set.server(1).url()));
  auto role = newPrimary.command({"role"});
  ASSERT_TRUE(role.ok());
  EXPECT_EQ(role->elements.at(0).str, "master");
  auto log = newPrimary.command({"lrange", "log", "0", "-1"});
  ASSERT_TRUE(log.ok()) << log.error().message;
  std::vector<int> stored;
  for (const Reply& element : log->elements) stored.push_back(std::stoi(element.str));
  // Each acknowledged write after the switch is there, in order (a retried write may appear
  // twice, never out of order).
  size_t at = 0;
  for (int value : afterSwitch) {
    while (at < stored.size() && stored[at] != value) ++at;
    ASSERT_LT(at, stored.size()) << "write " << value << " is missing or out of order";
  }
  // A read right after the switch comes from the new primary.
  ASSERT_TRUE(client.set("after", "1", 0s).ok());
  EXPECT_EQ(newPrimary.get("after")->value_or(""), "1");
  EXPECT_EQ(client.get("after")->value_or(""), "1");
}

INSTANTIATE_TEST_SUITE_P(Failovers, SentinelFailover, ::testing::Values(Failover::forced, Failover::primaryKilled),
                         [](const auto& info) { return info.param == Failover::forced ? "Forced" : "PrimaryKilled"; });

// The lookup cache's listener: a switch makes it inactive and resets the cache at once; it then
// tracks on the new primary, whose invalidations it delivers.
TEST(SentinelInvalidation, TheListenerFollowsThePrimary) {
  SentinelSet set;
  SentinelClient client(optionsFor(set.url()));
  std::mutex mutex;
  std::vector<std::string> events;
  InvalidationCallbacks callbacks{[&](const std::vector<std::string>& keys) {
                                    std::lock_guard lock(mutex);
                                    events.insert(events.end(), keys.begin(), keys.end());
                                  },
                                  [&] {
                                    std::lock_guard lock(mutex);
                                    events.push_back("reset");
                                  }};
  auto started = InvalidationListener::start(client.options(), "peer:", callbacks, &client);
  ASSERT_TRUE(started.ok()) << started.error();
  auto& listener = *started;
  ASSERT_TRUE(listener->active());
  auto seen = [&](const std::string& event) {
    std::lock_guard lock(mutex);
    return std::find(events.begin(), events.end(), event) != events.end();
  };
  ASSERT_TRUE(client.set("peer:a", "1", 0s).ok());
  ASSERT_TRUE(eventually([&] { return seen("peer:a"); }));

  const uint64_t epoch = listener->epoch();
  set.failover();
  ASSERT_TRUE(eventually([&] { return client.switches() > 0; }));
  // reset() was called on the switch, before any write could reach the new primary.
  EXPECT_GT(listener->epoch(), epoch);
  EXPECT_TRUE(seen("reset"));
  ASSERT_TRUE(eventually([&] { return listener->active(); }));
  {
    std::lock_guard lock(mutex);
    events.clear();
  }
  ASSERT_TRUE(client.set("peer:b", "1", 0s).ok());
  EXPECT_TRUE(eventually([&] { return seen("peer:b"); })) << "no invalidation from the new primary";
}

}  // namespace
}  // namespace redis
