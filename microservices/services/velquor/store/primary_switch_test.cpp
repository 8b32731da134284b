// The store when the Sentinel primary moves while a batch of writes is out on the old one. The old
// server stays a primary until the sentinels reconfigure it (seconds after a forced failover), so
// it may take that batch after the recent writes were queued again for the new primary; the batch
// must reach the new primary too. A real sentinel names first one server, then another; the old
// server holds the batch (CLIENT PAUSE WRITE) until the switch is under way. Nothing else is
// written, so that no other batch goes out while the switch is in progress.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "redis/node_client.h"
#include "redis/sentinel_client.h"
#include "redis/testing/redis_server.h"
#include "redis/url.h"
#include "store/peer_store.h"
#include "store/store_metrics.h"
#include "tests/service_fixture.h"

namespace velquor {
namespace {

using redis::testing::RedisServer;
using redis::testing::ServerConfig;
using testing::eventually;

redis::Options optionsFor(const std::string& url) {
  auto parsed = redis::parseUrl(url);
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  return parsed.ok() ? *parsed : redis::Options{};
}

std::string portOf(const RedisServer& server) { return std::to_string(server.port()); }

bool holds(redis::Client& server, const std::string& key) {
  auto stored = server.get(key);
  return stored.ok() && stored->has_value();
}

TEST(StorePrimarySwitch, ABatchTheOldPrimaryTakesDuringTheReplayReachesTheNewOne) {
  RedisServer oldPrimary;
  RedisServer newPrimary;
  RedisServer sentinel(ServerConfig{
      {"sentinel monitor mymaster 127.0.0.1 " + portOf(oldPrimary) + " 1"}, false, 0, true});
  // A long read time-out: the batch waits on the paused server for as long as the test needs.
  redis::SentinelClient client(
      optionsFor("redis+sentinel://127.0.0.1:" + portOf(sentinel) + "/mymaster?read_timeout=60s"));
  PeerStore store(client, newStoreMetrics());
  redis::NodeClient oldServer(optionsFor(oldPrimary.url()));
  redis::NodeClient newServer(optionsFor(newPrimary.url()));
  redis::NodeClient sentinelLink(optionsFor(sentinel.url()));

  // Observers run in the order they subscribed, the store's first: this one holds the switch,
  // after the store's replay, until the batch that the old primary held has been settled.
  std::atomic<bool> attempted{false};
  auto holdSwitch = client.onPrimarySwitch([&] {
    EXPECT_TRUE(oldServer.command({"client", "unpause"}).ok());
    EXPECT_TRUE(eventually([&] { return attempted.load(); }));
  });

  ASSERT_TRUE(oldServer.command({"client", "pause", "600000", "write"}).ok());
  std::thread writer([&] {
    store.awaitAttempt(store.queueSave("moved", std::make_shared<const std::string>("{}")));
    attempted = true;
  });
  const bool held = eventually([&] {
    auto clients = oldServer.command({"info", "clients"});
    return clients.ok() && clients->str.find("blocked_clients:1\r\n") != std::string::npos;
  });
  // The sentinel names the other server now; the next connection finds it, and the client
  // switches on this thread.
  EXPECT_TRUE(sentinelLink.command({"sentinel", "remove", "mymaster"}).ok());
  EXPECT_TRUE(sentinelLink
                  .command({"sentinel", "monitor", "mymaster", "127.0.0.1", portOf(newPrimary), "1"})
                  .ok());
  EXPECT_TRUE(client.ping().ok());
  (void)oldServer.command({"client", "unpause"});  // in case the switch never came
  writer.join();
  ASSERT_TRUE(held) << "the write never waited on the paused server";
  EXPECT_EQ(client.switches(), 1);

  EXPECT_TRUE(holds(oldServer, "peer:moved"));  // the old primary took the batch
  EXPECT_TRUE(eventually([&] { return holds(newServer, "peer:moved"); }));
  EXPECT_TRUE(eventually([&] { return store.pendingCount() == 0; }));
}

}  // namespace
}  // namespace velquor
