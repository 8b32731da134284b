// The store under faults of a real Redis server: paused, refusing writes, stopped and restarted,
// turned into a read-only replica; and under a batch whose sending throws. Readers of the table
// never wait on the outage, lookups never answer a copy known to be stale, and once Redis takes
// writes again every key holds the last write queued for it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <new>
#include <thread>

#include "redis/node_client.h"
#include "redis/testing/redis_server.h"
#include "redis/url.h"
#include "registry/peer_json.h"
#include "store/peer_store.h"
#include "tests/service_fixture.h"

namespace velquor {
namespace {

using testing::eventually;
using testing::ServiceFixture;
using namespace std::chrono_literals;

std::optional<std::string> storedCopy(ServiceFixture& f, const std::string& id) {
  auto stored = f.store->get("peer:" + id);
  return stored.ok() ? stored.value() : std::nullopt;
}

bool storeHolds(ServiceFixture& f, const Peer& peer) {
  return storedCopy(f, peer.ID) == peerToJson(peer);
}

Peer versioned(const std::string& id, const std::string& version) {
  Peer peer = ServiceFixture::samplePeer(id);
  peer.Version = version;
  return peer;
}

TEST(StoreFaults, ReadersGoOnWhileAWriteWaitsForAPausedServer) {
  ServiceFixture f;
  Peer first = versioned("a", "v1");
  ASSERT_TRUE(f.service->registry.AddPeer(first));
  ASSERT_TRUE(f.store->command({"client", "pause", "2000", "write"}).ok());

  std::atomic<bool> posted{false};
  Peer update = versioned("a", "v2");
  std::thread writer([&] {
    EXPECT_TRUE(f.service->registry.AddPeer(update));
    posted = true;
  });
  ASSERT_TRUE(eventually([&] { return f.service->store.pendingCount() == 1; }));

  // Everything that reads the table completes while the POST still waits for Redis.
  EXPECT_EQ(f.service->registry.ListPeers(false, false).size(), 1u);
  EXPECT_EQ(f.service->registry.GetBestPeers(10).size(), 1u);
  f.service->refreshMetricsOnce();
  f.service->sweepOnce();
  auto looked = f.service->registry.GetPeer("a");  // the stored copy is stale: the table answers
  ASSERT_TRUE(looked.ok());
  EXPECT_EQ(looked->Version, "v2");
  EXPECT_FALSE(posted);

  writer.join();
  EXPECT_TRUE(storeHolds(f, update));
  EXPECT_EQ(f.service->store.pendingCount(), 0u);
}

TEST(StoreFaults, RefusedWritesAreRetriedAndTheStaleCopyIsNeverServed) {
  ServiceFixture f;
  Peer first = versioned("a", "v1");
  ASSERT_TRUE(f.service->registry.AddPeer(first));
  ASSERT_TRUE(f.store->command({"config", "set", "maxmemory", "1"}).ok());

  Peer update = versioned("a", "v2");
  ASSERT_TRUE(f.service->registry.AddPeer(update));  // the table changed; the store follows later
  EXPECT_EQ(storedCopy(f, "a"), peerToJson(first));
  EXPECT_EQ(f.service->registry.GetPeer("a")->Version, "v2");
  EXPECT_GE(f.service->store.metrics().WriteFailures->value(), 1);
  EXPECT_EQ(f.service->store.metrics().PendingWrites->value(), 1);

  ASSERT_TRUE(f.store->command({"config", "set", "maxmemory", "0"}).ok());
  EXPECT_TRUE(eventually([&] { return storeHolds(f, update); }));
  EXPECT_TRUE(eventually([&] { return f.service->store.pendingCount() == 0; }));
  EXPECT_EQ(f.service->store.metrics().PendingWrites->value(), 0);
  EXPECT_EQ(f.service->registry.GetPeer("a")->Version, "v2");
}

TEST(StoreFaults, WritesMadeWhileTheServerIsDownReachItWhenItComesBack) {
  ServiceFixture f;
  Peer gone = versioned("gone", "v1");
  Peer kept = versioned("kept", "v1");
  ASSERT_TRUE(f.service->registry.AddPeer(gone));
  ASSERT_TRUE(f.service->registry.AddPeer(kept));

  f.redisServer.stop();
  Peer update = versioned("kept", "v2");
  ASSERT_TRUE(f.service->registry.AddPeer(update));
  ASSERT_TRUE(f.service->registry.RemovePeer("gone"));
  EXPECT_EQ(f.service->registry.GetPeer("kept")->Version, "v2");
  EXPECT_FALSE(f.service->registry.GetPeer("gone")->Connected);

  f.redisServer.start();  // empty: nothing is persisted in tests
  EXPECT_TRUE(eventually([&] { return storeHolds(f, update); }));
  // The DEL was accepted too: nothing is left pending.
  EXPECT_TRUE(eventually([&] { return f.service->store.pendingCount() == 0; }));
  EXPECT_EQ(storedCopy(f, "gone"), std::nullopt);
}

TEST(StoreFaults, AReadOnlyReplicaRefusesUntilPromoted) {
  ServiceFixture f;
  const std::string nowhere = std::to_string(redis::testing::freePort());
  ASSERT_TRUE(f.store->command({"replicaof", "127.0.0.1", nowhere}).ok());

  Peer peer = versioned("a", "v1");
  ASSERT_TRUE(f.service->registry.AddPeer(peer));
  EXPECT_EQ(storedCopy(f, "a"), std::nullopt);
  EXPECT_EQ(f.service->registry.GetPeer("a")->Version, "v1");

  ASSERT_TRUE(f.store->command({"replicaof", "no", "one"}).ok());
  EXPECT_TRUE(eventually([&] { return storeHolds(f, peer); }));
}

// Runs `step` on a thread of its own and waits up to 20 s for it to end. A step that hangs cannot
// be cleaned up after (it holds the store): the test binary then stops `server` and ends at once,
// failed.
void completes(const char* what, redis::testing::RedisServer& server, std::function<void()> step) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([step = std::move(step), done] {
    step();
    done->set_value();
  }).detach();
  if (ended.wait_for(20s) == std::future_status::ready) return;
  std::fprintf(stderr, "%s did not end within 20 s\n", what);
  server.kill();
  std::_Exit(1);
}

// A batch whose sending throws (as the client did when it ran out of memory reading a reply)
// settles as failed: the caller's wait ends, the write is retried as usual and lands, the next
// writes go out, and the writer thread goes on after throws of its own batches.
TEST(StoreFaults, ABatchWhoseSendingThrowsSettlesAsFailed) {
  redis::testing::RedisServer server;
  auto options = redis::parseUrl(server.url());
  ASSERT_TRUE(options.ok()) << options.error();
  redis::NodeClient client(*options);
  std::atomic<int> throws{0};  // batches still to fail
  auto store = std::make_unique<PeerStore>(
      client, newStoreMetrics(), [&](const std::vector<std::vector<std::string>>& commands) {
        if (throws.fetch_sub(1) > 0) throw std::bad_alloc();
        return client.pipeline(commands);
      });
  auto stored = [&](const std::string& id) {
    auto copy = client.get("peer:" + id);
    return copy.ok() && copy->has_value() ? **copy : "";
  };
  auto text = [](const char* value) { return std::make_shared<const std::string>(value); };

  // A caller's own batch throws.
  throws = 1;
  const uint64_t first = store->queueSave("a", text("a1"));
  completes("the wait for a batch that threw", server, [&] { store->awaitAttempt(first); });
  EXPECT_EQ(store->metrics().WriteFailures->value(), 1);
  EXPECT_TRUE(eventually([&] { return stored("a") == "a1"; }));  // retried by the writer

  // The next write goes out at once: nothing is left held by the batch that threw.
  const uint64_t next = store->queueSave("b", text("b1"));
  completes("the next write", server, [&] { store->awaitAttempt(next); });
  EXPECT_EQ(stored("b"), "b1");

  // Writes nobody waits for: the writer's batch and two of its retries throw; it goes on.
  throws = 3;
  (void)store->queueSave("c", text("c1"));
  (void)store->queueDelete("b");
  store->flush();
  EXPECT_TRUE(eventually([&] { return stored("c") == "c1" && stored("b").empty(); }));
  EXPECT_TRUE(eventually([&] { return store->pendingCount() == 0; }));
  EXPECT_LE(throws.load(), 0);  // every throw happened
  EXPECT_GE(store->metrics().WriteFailures->value(), 1 + 3);  // each counts the writes of its batch
  completes("the store's end", server, [&] { store.reset(); });
}

}  // namespace
}  // namespace velquor
