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

#include "redis/client.h"
#include "redis/invalidation_listener.h"
#include "redis/testing/redis_server.h"
#include "redis/testing/sentinel_set.h"
#include "redis/url.h"

namespace redis {
namespace {

using namespace std::chrono_literals;
using testing::SentinelSet;

Options optionsFor(const std::string& url) {
  auto parsed = parseUrl(url);
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  return parsed.ok() ? *parsed : Options{};
}

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 20s) {
  for (auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

std::string addressOf(testing::RedisServer& server) { return "127.0.0.1:" + std::to_string(server.port()); }

TEST(SentinelClient, FindsThePrimaryThroughTheFirstSentinelThatAnswers) {
  SentinelSet set;
  // A sentinel that is not there comes first: it is passed over.
  std::string url = set.url();
  url.insert(std::string("redis+sentinel://").size(), "127.0.0.1:" + std::to_string(testing::freePort()) + ",");
  Client client(optionsFor(url));
  ASSERT_TRUE(client.set("k", "v", 0s).ok());
  auto value = client.get("k");
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ(value->value_or(""), "v");
  EXPECT_EQ(client.primary(), addressOf(set.server(0)));
  EXPECT_TRUE(client.ping().ok());

  // The write reached the primary (and through it the replica).
  Client primary(optionsFor(set.server(0).url()));
  EXPECT_EQ(primary.get("k")->value_or(""), "v");

  // A primary the sentinels do not know: the failure names it and every sentinel's answer.
  Client unknown(optionsFor(url.substr(0, url.rfind('/')) + "/nosuch?max_retries=-1"));
  auto pong = unknown.ping();
  ASSERT_FALSE(pong.ok());
  EXPECT_NE(pong.error().find("no sentinel answered for primary \"nosuch\""), std::string::npos) << pong.error();
  EXPECT_NE(pong.error().find("no such primary"), std::string::npos) << pong.error();
}

// The sentinels name a server that is a replica (they lag behind, or were misconfigured): the
// client refuses it after ROLE rather than send writes there.
TEST(SentinelClient, RefusesAServerThatIsNotAPrimary) {
  SentinelSet set;
  Client replica(optionsFor(set.server(1).url()));
  // The primary now claims to be a replica of the replica, which the sentinels have not seen yet.
  Client primary(optionsFor(set.server(0).url()));
  ASSERT_TRUE(primary.command({"replicaof", "127.0.0.1", std::to_string(set.server(1).port())}).ok());
  Client client(optionsFor(set.url() + "?max_retries=-1"));
  auto pong = client.ping();
  if (pong.ok()) {
    // The sentinels noticed already and reconfigured: the server they name now is a primary.
    auto role = client.command({"role"});
    ASSERT_TRUE(role.ok());
    EXPECT_EQ(role->elements.at(0).str, "master");
  } else {
    EXPECT_NE(pong.error().find("is not a primary (role slave)"), std::string::npos) << pong.error();
  }
}

enum class Failover { forced, primaryKilled };

class SentinelFailover : public ::testing::TestWithParam<Failover> {};

// Writes keep coming while the primary moves: the client answers throughout (each write either
// succeeds or fails within the retry limits), every write acknowledged after the switch is on the
// new primary in the order it was made, and reads right after the switch see the new primary.
TEST_P(SentinelFailover, WritesAfterTheSwitchReachTheNewPrimaryInOrder) {
  SentinelSet set;
  Client client(optionsFor(set.url()));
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
  Client newPrimary(optionsFor(set.server(1).url()));
  auto role = newPrimary.command({"role"});
  ASSERT_TRUE(role.ok());
  EXPECT_EQ(role->elements.at(0).str, "master");
  auto log = newPrimary.command({"lrange", "log", "0", "-1"});
  ASSERT_TRUE(log.ok()) << log.error();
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
  Client client(optionsFor(set.url()));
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
