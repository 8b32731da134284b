#include "redis/cluster_invalidation_listener.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "redis/cluster_slot.h"
#include "redis/testing/invalidation_recorder.h"
#include "redis/testing/redis_cluster.h"

namespace redis {
namespace {

using namespace std::chrono_literals;
using testing::RedisCluster;

constexpr std::string_view kPrefix = "peer:";

Options clusterOptions(std::vector<std::string> seeds, int protocol) {
  Options options;
  options.topology = Topology::cluster;
  options.seeds = std::move(seeds);
  options.protocol = protocol;
  return options;
}

using base::testing::eventually;

using Recorder = testing::InvalidationRecorder;

std::unique_ptr<ClusterInvalidationListener> startListening(ClusterClient& client, Recorder& recorder) {
  auto listener = ClusterInvalidationListener::start(client, std::string(kPrefix), recorder.callbacks());
  EXPECT_TRUE(listener.ok()) << listener.error();
  return listener.ok() ? std::move(*listener) : nullptr;
}

// The primaries now, as each node says of itself.
std::vector<size_t> primaries(RedisCluster& cluster) {
  std::vector<size_t> out;
  for (size_t node = 0; node < RedisCluster::kNodes; ++node) {
    if (cluster.call(node, {"role"}).elements.at(0).str == "master") out.push_back(node);
  }
  return out;
}

// One prefixed key served by each primary, as the node that serves it.
std::vector<std::pair<size_t, std::string>> keyPerPrimary(RedisCluster& cluster) {
  std::vector<std::pair<size_t, std::string>> out;
  for (int n = 0; out.size() < primaries(cluster).size(); ++n) {
    std::string key = std::string(kPrefix) + std::to_string(n);
    const size_t node = cluster.primaryOf(keySlot(key));
    if (std::none_of(out.begin(), out.end(), [&](const auto& known) { return known.first == node; })) {
      out.emplace_back(node, std::move(key));
    }
  }
  return out;
}

// Every primary has a link: a change made there by another client is heard, and a link that is
// lost resets the cache, the listener tracking again (and hearing that primary) afterwards. For
// RESP3 (push messages) and RESP2 (a subscriber and REDIRECT).
TEST(ClusterInvalidationListener, ChangesOnEveryPrimaryAreHeardAndALostLinkResets) {
  RedisCluster cluster;
  for (int protocol : {3, 2}) {
    SCOPED_TRACE(protocol);
    ClusterClient client(clusterOptions(cluster.addresses(), protocol));
    Recorder recorder;
    auto listener = startListening(client, recorder);
    ASSERT_TRUE(listener);
    ASSERT_TRUE(eventually([&] { return listener->active(); }));
    std::vector<std::string> expected;
    for (size_t node : primaries(cluster)) expected.push_back(cluster.addresses()[node]);
    std::vector<std::string> tracked = listener->trackedNodes();
    std::sort(expected.begin(), expected.end());
    std::sort(tracked.begin(), tracked.end());
    EXPECT_EQ(tracked, expected);

    for (const auto& [node, key] : keyPerPrimary(cluster)) {
      SCOPED_TRACE(key);
      const size_t heard = recorder.count(key);
      cluster.call(node, {"set", key, "changed"});
      ASSERT_TRUE(eventually([&] { return recorder.count(key) > heard; }));
    }

    const auto [node, key] = keyPerPrimary(cluster).back();
    const size_t resets = recorder.count("reset");
    const uint64_t epoch = listener->epoch();
    const uint64_t failures = listener->failures();
    // The link's listening connection: pushes on RESP3, the subscriber on RESP2.
    const Reply killed = cluster.call(node, {"client", "kill", "type", protocol == 3 ? "normal" : "pubsub"});
    EXPECT_GE(killed.integer, 1);
    ASSERT_TRUE(eventually([&] {
      return recorder.count("reset") >= resets + 2 && listener->epoch() >= epoch + 2 && listener->active();
    })) << "the loss and the tracking again each reset the cache";
    EXPECT_GT(listener->failures(), failures) << "the loss is counted";
    const size_t heard = recorder.count(key);
    cluster.call(node, {"set", key, "again"});
    EXPECT_TRUE(eventually([&] { return recorder.count(key) > heard; }));
  }
}

// A slot moved to another primary with its key: the key's move is heard, the MOVED that corrects
// the client's map stops the cache until it is reset and every primary of the new map is tracked,
// and the key's changes on its new primary are heard.
TEST(ClusterInvalidationListener, SlotMovedResetsAndTheNewPrimaryIsHeard) {
  RedisCluster cluster;
  // No periodic reload: the client learns of the move from MOVED.
  ClusterClient client(clusterOptions(cluster.addresses(), 3), ClusterTiming{.refreshPeriod = 1h});
  Recorder recorder;
  auto listener = startListening(client, recorder);
  ASSERT_TRUE(listener);
  ASSERT_TRUE(eventually([&] { return listener->active(); }));

  const std::string key = std::string(kPrefix) + "{moving}";
  const int slot = keySlot(key);
  const size_t source = cluster.primaryOf(slot);
  const size_t target = cluster.primaryOf(slot < 8000 ? 16000 : 100);
  ASSERT_NE(source, target);
  ASSERT_TRUE(client.set(key, "before", 0s).ok());
  ASSERT_TRUE(eventually([&] { return recorder.count(key) == 1; }));

  const std::string sourceId = cluster.call(source, {"cluster", "myid"}).str;
  const std::string targetId = cluster.call(target, {"cluster", "myid"}).str;
  cluster.call(target, {"cluster", "setslot", std::to_string(slot), "importing", sourceId});
  cluster.call(source, {"cluster", "setslot", std::to_string(slot), "migrating", targetId});
  ASSERT_EQ(cluster.call(source, {"migrate", "127.0.0.1", std::to_string(cluster.server(target).port()), "",
                                  "0", "5000", "keys", key})
                .str,
            "OK");
  for (size_t node : primaries(cluster)) {
    cluster.call(node, {"cluster", "setslot", std::to_string(slot), "node", targetId});
  }
  EXPECT_TRUE(eventually([&] { return recorder.count(key) > 1; })) << "the key left the old primary";

  const uint64_t version = client.topology().layoutVersion();
  const size_t resets = recorder.count("reset");
  auto read = client.get(key);  // met with MOVED
  ASSERT_TRUE(read.ok() && read->has_value()) << (read.ok() ? "no value" : read.error().message);
  EXPECT_EQ(**read, "before");
  EXPECT_GT(client.topology().layoutVersion(), version);
  ASSERT_TRUE(eventually([&] { return recorder.count("reset") >= resets + 2 && listener->active(); }))
      << "the map changed: reset when seen and again once every primary is tracked";

  const size_t heard = recorder.count(key);
  cluster.call(target, {"set", key, "after"});
  EXPECT_TRUE(eventually([&] { return recorder.count(key) > heard; })) << "heard on the new primary";
}

}  // namespace
}  // namespace redis
