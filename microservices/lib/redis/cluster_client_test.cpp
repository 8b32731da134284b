#include "redis/cluster_client.h"

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "redis/cluster_layout.h"
#include "redis/cluster_slot.h"
#include "redis/testing/fake_sentinel.h"
#include "redis/testing/redis_cluster.h"

namespace redis {
namespace {

using namespace std::chrono_literals;
using testing::RedisCluster;

Options clusterOptions(std::vector<std::string> seeds) {
  Options options;
  options.topology = Topology::cluster;
  options.seeds = std::move(seeds);
  return options;
}

std::string valueOf(const Result<std::optional<std::string>>& got) {
  if (!got.ok()) return "error: " + got.error().message;
  return got->value_or("(none)");
}

// The address of `slot`'s owner in the client's own map.
std::string mappedOwner(ClusterClient& client, int slot) {
  auto map = client.topology().current();
  if (!map) return "error: " + map.error();
  const std::string* owner = (*map)->ownerOf(slot);
  return owner ? *owner : "(none)";
}

TEST(ClusterClient, KeysSpreadOverEveryPrimary) {
  RedisCluster cluster;
  // A dead first seed is passed over.
  auto seeds = cluster.addresses();
  seeds.insert(seeds.begin(), "127.0.0.1:" + std::to_string(testing::freePort()));
  ClusterClient client(clusterOptions(seeds));
  ASSERT_TRUE(client.ping().ok());

  // Both readings of the layout agree with the server, and our slots with its CLUSTER KEYSLOT.
  auto shards = parseClusterShards(cluster.call(0, {"cluster", "shards"}), false);
  auto slots = parseClusterSlots(cluster.call(0, {"cluster", "slots"}), cluster.addresses()[0]);
  ASSERT_TRUE(shards.ok() && slots.ok());
  EXPECT_EQ(shards->uncoveredSlots(), 0);
  for (int slot = 0; slot < kClusterSlots; ++slot) {
    ASSERT_EQ(shards->primaries[shards->owner[slot]], slots->primaries[slots->owner[slot]]) << slot;
  }
  for (std::string key : {"peer:abc", "{peer}:x", "a{b}c", "{}x", "\xc3\xa9"}) {
    EXPECT_EQ(cluster.call(0, {"cluster", "keyslot", key}).integer, keySlot(key)) << key;
  }

  constexpr int kKeys = 1000;
  for (int i = 0; i < kKeys; ++i) {
    std::string key = "peer:" + std::to_string(i);
    ASSERT_TRUE(client.set(key, "v" + std::to_string(i), 3600s).ok()) << key;
  }
  // Each key sits on the primary of its slot, read there directly, with its expiry.
  for (int i = 0; i < kKeys; i += 7) {
    std::string key = "peer:" + std::to_string(i);
    size_t node = cluster.primaryOf(keySlot(key));
    EXPECT_EQ(cluster.call(node, {"get", key}).str, "v" + std::to_string(i));
    EXPECT_GT(cluster.call(node, {"ttl", key}).integer, 3500);
  }
  auto primaries = client.primaries();
  ASSERT_TRUE(primaries.ok());
  ASSERT_EQ(primaries->size(), 3u);
  int64_t total = 0;
  for (const auto& node : *primaries) {
    auto size = node->command({"dbsize"});
    ASSERT_TRUE(size.ok());
    EXPECT_GT(size->integer, 250) << node->options().address;
    total += size->integer;
  }
  EXPECT_EQ(total, kKeys);

  for (int i = 0; i < kKeys; ++i) {
    std::string key = "peer:" + std::to_string(i);
    ASSERT_EQ(valueOf(client.get(key)), "v" + std::to_string(i));
    if (i % 2 == 0) {
      ASSERT_TRUE(client.del(key).ok());
    }
  }
  EXPECT_EQ(valueOf(client.get("peer:10")), "(none)");
  EXPECT_EQ(valueOf(client.get("peer:11")), "v11");
  EXPECT_TRUE(client.publish("peer_discovery", "{}").ok());
  auto wrongType = client.command({"hget", "peer:11", "f"});
  ASSERT_FALSE(wrongType.ok());
  EXPECT_TRUE(wrongType.error().message.starts_with("WRONGTYPE")) << wrongType.error().message;
  EXPECT_TRUE(wrongType.error().refused());

  // A pipeline over every node: the results in input order, each key's commands in order.
  std::vector<std::vector<std::string>> commands;
  for (int i = 0; i < 300; ++i) {
    std::string key = "pipe:" + std::to_string(i % 100);
    commands.push_back({"set", key, "first" + std::to_string(i)});
    commands.push_back({"get", key});
    commands.push_back({"append", key, "+"});
  }
  commands.push_back({});
  commands.push_back({"ping"});
  auto results = client.pipeline(commands);
  ASSERT_EQ(results.size(), commands.size());
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(results[3 * i + 1].ok());
    EXPECT_EQ(results[3 * i + 1]->str, "first" + std::to_string(i));
    EXPECT_EQ(results[3 * i + 2]->integer, static_cast<int64_t>(("first" + std::to_string(i)).size() + 1));
  }
  EXPECT_FALSE(results[900].ok());
  EXPECT_EQ(results[901]->str, "PONG");
}

TEST(ClusterClient, NoSeedAnswers) {
  ClusterClient client(clusterOptions({"127.0.0.1:" + std::to_string(testing::freePort())}),
                       ClusterTiming{.refreshPeriod = 60s, .refreshGap = 60s});
  auto ping = client.ping();
  ASSERT_FALSE(ping.ok());
  EXPECT_TRUE(ping.error().message.starts_with("redis: cluster: cannot read the slot map: 127.0.0.1:")) << ping.error().message;
  EXPECT_EQ(ping.error().kind, FailureKind::dial);
  auto results = client.pipeline({{"get", "a"}, {"get", "b"}});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0].ok() || results[1].ok());
  EXPECT_EQ(client.topology().refreshFailures(), 1u);  // the second call did not try again at once
}

// A slot moves from one primary to another while a writer keeps going: commands on keys already
// moved are answered through ASK (the map unchanged), and once the move is final through MOVED
// (the map corrected); no write is lost or reordered.
TEST(ClusterClient, SlotMigratedUnderTraffic) {
  RedisCluster cluster;
  ClusterClient client(clusterOptions(cluster.addresses()));
  const int slot = keySlot("{moving}");
  const size_t source = cluster.primaryOf(slot);
  const size_t target = cluster.primaryOf(slot < 8000 ? 16000 : 100);
  ASSERT_NE(source, target);
  const std::string sourceAddress = cluster.addresses()[source];
  const std::string targetAddress = cluster.addresses()[target];
  const std::string sourceId = cluster.call(source, {"cluster", "myid"}).str;
  const std::string targetId = cluster.call(target, {"cluster", "myid"}).str;

  constexpr int kKeys = 100;
  auto key = [](int i) { return "{moving}:" + std::to_string(i); };
  for (int i = 0; i < kKeys; ++i) ASSERT_TRUE(client.set(key(i), "old" + std::to_string(i), 0s).ok());

  // The writer owns "{moving}:w" and checks that every read gives its own last write.
  std::atomic<int> writes{0};
  std::vector<std::string> faults;
  std::jthread writer([&](std::stop_token stop) {
    for (int n = 0; !stop.stop_requested(); ++n) {
      std::string value = std::to_string(n);
      auto results = client.pipeline({{"set", "{moving}:w", value}, {"get", "{moving}:w"}, {"incr", "{moving}:n"}});
      if (!results[0].ok() || !results[1].ok() || results[1]->str != value || !results[2].ok() ||
          results[2]->integer != n + 1) {
        faults.push_back(results[0].ok() ? (results[1].ok() ? results[1]->str : results[1].error().message) : results[0].error().message);
        return;
      }
      ++writes;
    }
  });

  cluster.call(target, {"cluster", "setslot", std::to_string(slot), "importing", sourceId});
  cluster.call(source, {"cluster", "setslot", std::to_string(slot), "migrating", targetId});
  std::vector<std::string> migrate{"migrate", "127.0.0.1", std::to_string(cluster.server(target).port()), "", "0", "5000", "keys"};
  for (int i = 0; i < kKeys / 2; ++i) migrate.push_back(key(i));
  ASSERT_EQ(cluster.call(source, migrate).str, "OK");

  // Half moved: both halves read right, writes to moved and new keys land on the target.
  for (int i = 0; i < kKeys; ++i) ASSERT_EQ(valueOf(client.get(key(i))), "old" + std::to_string(i)) << i;
  ASSERT_TRUE(client.set(key(1), "new1", 0s).ok());
  ASSERT_TRUE(client.set("{moving}:fresh", "fresh", 0s).ok());
  auto ordered = client.pipeline({{"set", key(2), "a"}, {"append", key(2), "b"}, {"get", key(2)},
                                  {"get", key(70)}, {"del", key(3)}, {"get", key(3)}});
  ASSERT_EQ(ordered[2]->str, "ab");
  ASSERT_EQ(ordered[3]->str, "old70");
  ASSERT_TRUE(ordered[5]->isNull());
  EXPECT_EQ(cluster.call(target, {"asking"}).str, "OK");
  EXPECT_EQ(cluster.call(target, {"exists", key(1), key(2), "{moving}:fresh"}).integer, 3)
      << "writes to moved and new keys land on the target";
  EXPECT_EQ(mappedOwner(client, slot), sourceAddress) << "ASK leaves the map as it is";
  EXPECT_GT(client.askFollowed(), 0u);
  EXPECT_EQ(client.movedFollowed(), 0u);

  // The rest moves (the writer's keys too) and the slot is handed over.
  std::vector<std::string> rest{"migrate", "127.0.0.1", std::to_string(cluster.server(target).port()), "", "0", "5000", "keys"};
  for (int i = kKeys / 2; i < kKeys; ++i) rest.push_back(key(i));
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto left = cluster.call(source, {"cluster", "getkeysinslot", std::to_string(slot), "100"});
    if (left.elements.empty()) break;
    std::vector<std::string> more{"migrate", "127.0.0.1", std::to_string(cluster.server(target).port()), "", "0", "5000", "keys"};
    for (const Reply& k : left.elements) more.push_back(k.str);
    cluster.call(source, more);
  }
  for (size_t node : {target, source}) {
    cluster.call(node, {"cluster", "setslot", std::to_string(slot), "node", targetId});
  }
  // The writer goes on after the handover (through MOVED), however slowly the machine runs it.
  const int handedOver = writes.load();
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       writes.load() < handedOver + 10 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(5ms);
  }
  writer.request_stop();
  writer.join();
  EXPECT_TRUE(faults.empty()) << faults.front();
  EXPECT_GE(writes.load(), handedOver + 10);

  EXPECT_EQ(valueOf(client.get(key(1))), "new1");
  EXPECT_EQ(valueOf(client.get(key(99))), "old99");
  EXPECT_EQ(mappedOwner(client, slot), targetAddress) << "MOVED corrects the map";
  EXPECT_GT(client.movedFollowed(), 0u);
  EXPECT_EQ(cluster.call(target, {"get", "{moving}:n"}).str, std::to_string(writes.load()));
  EXPECT_EQ(cluster.call(target, {"get", "{moving}:fresh"}).str, "fresh");
}

// The number after `field:` in an INFO reply, or -1.
int64_t infoNumber(const std::string& info, const std::string& field) {
  const size_t at = info.find(field + ":");
  if (at == std::string::npos) return -1;
  return std::stoll(info.substr(at + field.size() + 1));
}

// Waits (up to 10 s) until some replica of `primary` has taken its whole replication stream.
bool replicaCaughtUp(RedisCluster& cluster, size_t primary) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    const int64_t sent = infoNumber(cluster.call(primary, {"info", "replication"}).str, "master_repl_offset");
    const std::string port = cluster.addresses()[primary].substr(cluster.addresses()[primary].rfind(':') + 1);
    for (size_t node = 0; node < cluster.addresses().size(); ++node) {
      const std::string info = cluster.call(node, {"info", "replication"}).str;
      if (node == primary || info.find("role:slave") == std::string::npos) continue;
      if (infoNumber(info, "master_port") != std::stoll(port)) continue;
      if (sent >= 0 && infoNumber(info, "slave_repl_offset") >= sent) return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A primary stops: its replica takes over, the client finds it and carries on with nothing lost.
TEST(ClusterClient, ReplicaTakesOverStoppedPrimary) {
  RedisCluster cluster;
  ClusterClient client(clusterOptions(cluster.addresses()), ClusterTiming{.refreshPeriod = 10s, .refreshGap = 50ms});
  constexpr int kKeys = 300;
  for (int i = 0; i < kKeys; ++i) ASSERT_TRUE(client.set("peer:" + std::to_string(i), "v", 0s).ok());
  const int slot = keySlot("peer:0");
  const size_t stopped = cluster.primaryOf(slot);
  // Redis replicates asynchronously: the primary stops only once a replica has every write it took,
  // so that what the test finds missing afterwards is the client's doing.
  ASSERT_TRUE(replicaCaughtUp(cluster, stopped));
  cluster.server(stopped).stop();
  EXPECT_FALSE(client.ping().ok()) << "readiness needs every slot's primary";

  // Writes fail for a while; then the replica serves the slot and the writes land there.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  int n = 0;
  while (!client.set("peer:0", "after", 0s).ok()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no failover seen";
    std::this_thread::sleep_for(20ms);
    ++n;
  }
  EXPECT_GT(n, 0);
  cluster.waitHealthy();
  const size_t promoted = cluster.primaryOf(slot);
  EXPECT_NE(promoted, stopped);
  EXPECT_EQ(cluster.call(promoted, {"get", "peer:0"}).str, "after");
  EXPECT_EQ(mappedOwner(client, slot), cluster.addresses()[promoted]);
  EXPECT_TRUE(client.ping().ok());
  auto primaries = client.primaries();
  ASSERT_TRUE(primaries.ok());
  EXPECT_EQ(primaries->size(), 3u);
  for (int i = 1; i < kKeys; ++i) ASSERT_EQ(valueOf(client.get("peer:" + std::to_string(i))), "v") << i;
}

// A CLUSTER SHARDS answer in which `owner(slot)` (a shard and its primary's host) serves each slot,
// in RESP2 arrays of names and values, every primary at `port`.
template <class Owner>
std::string shardsReply(size_t shards, Owner owner, int port = 7000) {
  std::vector<std::vector<int>> slotsOf(shards);
  for (int slot = 0; slot < kClusterSlots; ++slot) slotsOf[owner(slot).first].push_back(slot);
  std::string out = "*" + std::to_string(shards) + "\r\n";
  for (size_t shard = 0; shard < shards; ++shard) {
    out += "*4\r\n" + testing::bulk("slots") + "*" + std::to_string(2 * slotsOf[shard].size()) + "\r\n";
    for (int slot : slotsOf[shard]) out += ":" + std::to_string(slot) + "\r\n:" + std::to_string(slot) + "\r\n";
    const std::string host = owner(slotsOf[shard].front()).second;
    out += testing::bulk("nodes") + "*1\r\n*8\r\n" + testing::bulk("ip") + testing::bulk(host) +
           testing::bulk("port") + ":" + std::to_string(port) + "\r\n" + testing::bulk("role") + testing::bulk("master") +
           testing::bulk("health") + testing::bulk("online");
  }
  return out;
}

// 127.1.x.y: loopback addresses where nothing listens, so a dial is refused at once.
std::string deadHost(size_t index) {
  return "127.1." + std::to_string(index / 250) + "." + std::to_string(index % 250 + 1);
}

// A node whose slot map names thousands of primaries, then one whose MOVED replies name a new node
// each time: node clients are made only when a command needs them, never more than the bound, and
// a reload drops those of nodes that left the map.
TEST(ClusterClientNodes, ClientsAreMadeWhenNeededAndBounded) {
  constexpr size_t kNodes = 5000;
  std::atomic<bool> many{true};
  std::string manyNodes = shardsReply(kNodes, [](int slot) {
    const size_t node = static_cast<size_t>(slot) % kNodes;
    return std::pair<size_t, std::string>(node, deadHost(node));
  });
  std::atomic<int> moves{0};
  testing::FakeNode fake([&](const std::vector<std::string>& command) -> std::optional<std::string> {
    if (command[0] == "cluster") {
      if (many.load()) return manyNodes;
      return shardsReply(1, [](int) { return std::pair<size_t, std::string>(0, "127.0.0.1"); }, fake.port());
    }
    if (command[0] == "get") {
      // Each GET is sent on to a node never seen before.
      const int n = moves.fetch_add(1);
      return "-MOVED " + std::to_string(keySlot(command.at(1))) + " 127.2." + std::to_string(n / 250) + "." +
             std::to_string(n % 250 + 1) + ":7000\r\n";
    }
    return std::nullopt;
  });
  Options options = clusterOptions({fake.address()});
  options.maxRetries = -1;
  ClusterClient client(options, ClusterTiming{.refreshPeriod = 600s, .refreshGap = 600s});
  ASSERT_TRUE(client.topology().refresh().ok());
  auto map = client.topology().current();
  ASSERT_TRUE(map.ok());
  EXPECT_EQ((*map)->primaries().size(), kNodes);
  EXPECT_EQ(client.topology().clientCount(), 0u) << "a reload made clients nobody needs";

  // GETs on keys of 400 different nodes: the first ones get a client (and a refused dial), the
  // rest none.
  std::vector<std::vector<std::string>> gets;
  std::vector<bool> nodeUsed(kNodes, false);
  for (int i = 0; gets.size() < 400; ++i) {
    const std::string key = "k" + std::to_string(i);
    const size_t node = static_cast<size_t>(keySlot(key)) % kNodes;
    if (nodeUsed[node]) continue;
    nodeUsed[node] = true;
    gets.push_back({"get", key});
  }
  auto results = client.pipeline(gets);
  size_t noClient = 0;
  for (const auto& result : results) {
    ASSERT_FALSE(result.ok());
    if (result.error().message.find("no client for node") != std::string::npos) ++noClient;
  }
  EXPECT_EQ(client.topology().clientCount(), ClusterTopology::kMaxNodeClients);
  EXPECT_EQ(noClient, gets.size() - ClusterTopology::kMaxNodeClients);
  EXPECT_GE(client.topology().clientsRefused(), noClient);

  // The map shrinks to the one fake node: a reload drops the other clients.
  many.store(false);
  ASSERT_TRUE(client.topology().refresh().ok());
  EXPECT_EQ(client.topology().clientCount(), 0u);
  // Now every GET is moved to a new node; each move adds one, up to the bound.
  gets.resize(300);
  results = client.pipeline(gets);
  for (const auto& result : results) EXPECT_FALSE(result.ok());
  EXPECT_GT(moves.load(), static_cast<int>(ClusterTopology::kMaxNodeClients));
  EXPECT_LE(client.topology().clientCount(), ClusterTopology::kMaxNodeClients);
}

}  // namespace
}  // namespace redis
