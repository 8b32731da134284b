// The service on a Redis Cluster of three primaries (each with a replica), through a
// redis+cluster:// URL: peers spread over every primary and are looked up, deleted and swept there;
// cached lookups follow a change of the stored copy made by another client, before and after the
// key's slot moves to another primary, and a lost tracking link empties the cache;
// a warm restart reads the copies of every primary; a slot moved while POSTs go on (commands met
// with ASK, then MOVED) loses no write and leaves every peer's last version in the cluster; a
// stopped primary holds up the writes of its own keys only; the store's batches keep each key's order
// when a slot moves to another primary between them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "http/server.h"
#include "metrics/peer_metrics.h"
#include "redis/cluster_client.h"
#include "redis/cluster_slot.h"
#include "redis/testing/redis_cluster.h"
#include "redis/url.h"
#include "service.h"
#include "store/peer_store.h"
#include "store/store_metrics.h"
#include "tests/http_client.h"
#include "tests/service_fixture.h"
#include "tests/service_process.h"

namespace velquor {
namespace {

using namespace std::chrono_literals;
using redis::testing::RedisCluster;
using testing::eventually;
using testing::freePort;
using testing::HttpClient;

// The cluster's URL, with `query` (options) when given.
std::string clusterUrl(const RedisCluster& cluster, const std::string& query = "") {
  std::string url = "redis+cluster://";
  for (const std::string& address : cluster.addresses()) {
    url += (url.back() == '/' ? "" : ",") + address;
  }
  return query.empty() ? url : url + "?" + query;
}

std::unique_ptr<redis::Client> clientFor(const std::string& url) {
  auto options = redis::parseUrl(url);
  if (!options) throw std::runtime_error(options.error());
  return redis::connect(std::move(options).value());
}

std::string peer(const std::string& id, int n) {
  return fmt::format(R"({{"id":"{}","address":"10.0.{}.{}","port":{},"node_id":"n","connected":true,)"
                     R"("version":"v{}","is_validator":{},"stake":{}}})",
                     id, n / 250 % 250, n % 250 + 1, 7400 + n % 1000, n, n % 2 ? "true" : "false", n);
}

// The nodes that are primaries now, as each node says of itself.
std::vector<size_t> primaries(RedisCluster& cluster) {
  std::vector<size_t> out;
  for (size_t node = 0; node < RedisCluster::kNodes; ++node) {
    if (cluster.call(node, {"role"}).elements.at(0).str == "master") out.push_back(node);
  }
  return out;
}

// The number of "peer:*" keys on each primary.
std::vector<size_t> peerKeysPerPrimary(RedisCluster& cluster) {
  std::vector<size_t> out;
  for (size_t node : primaries(cluster)) {
    out.push_back(cluster.call(node, {"keys", "peer:*"}).elements.size());
  }
  return out;
}

// The service in-process on a cluster (its URL options `query`), on a clock that moves only when
// the test moves it, its routes served over HTTP on a loopback port. The background loops are not
// started.
struct ClusterService {
  explicit ClusterService(const std::string& query = "") {
    service = std::make_unique<VelquorService>(clientFor(clusterUrl(cluster, query)), NewPeerMetrics(),
                                               100000, "velquor-1", metricsRegistry, clock);
    service->registerMetrics();
    store = clientFor(clusterUrl(cluster));
    server = std::make_unique<http::Server>(service->setupRoutes());
    if (auto listening = server->listen(":0"); !listening) throw std::runtime_error(listening.error());
    serving = std::thread([this] {
      if (auto served = server->serve(); !served) ADD_FAILURE() << served.error();
    });
  }
  ~ClusterService() {
    if (auto stopped = server->shutdown(5s); !stopped) ADD_FAILURE() << stopped.error();
    serving.join();
  }
  void awaitStore() const {
    EXPECT_TRUE(eventually([&] { return service->store.pendingCount() == 0; }));
  }
  const redis::ClusterClient& redirects() const {
    return dynamic_cast<const redis::ClusterClient&>(*service->redis);
  }

  RedisCluster cluster;
  testing::ManualClock clock;
  prom::Registry metricsRegistry;
  std::unique_ptr<VelquorService> service;
  std::unique_ptr<redis::Client> store;  // the same cluster, to look at what reached it
  std::unique_ptr<http::Server> server;
  std::thread serving;
};

TEST(ClusterService, PeersSpreadLookedUpDeletedAndSweptOnEveryPrimary) {
  ClusterService f;
  HttpClient http(f.server->port());
  EXPECT_EQ(http.send("GET", "/ready").status, 200);

  constexpr int kPeers = 1000;
  std::map<std::string, std::string> records;  // the POST answers
  for (int i = 0; i < kPeers; ++i) {
    const std::string id = fmt::format("p{:04}", i);
    auto posted = http.send("POST", "/peers", peer(id, i));
    ASSERT_EQ(posted.status, 201) << id << posted.body;
    records[id] = posted.body;
  }
  f.awaitStore();
  auto perPrimary = peerKeysPerPrimary(f.cluster);
  ASSERT_EQ(perPrimary.size(), 3u);
  size_t total = 0;
  for (size_t keys : perPrimary) {
    EXPECT_GT(keys, 200u);
    total += keys;
  }
  EXPECT_EQ(total, static_cast<size_t>(kPeers));

  // Lookups answer the record as POSTed, which is the stored copy.
  for (const auto& [id, record] : records) {
    auto found = http.send("GET", "/peers/" + id);
    ASSERT_EQ(found.status, 200) << id;
    ASSERT_EQ(found.body, record) << id;
    auto stored = f.store->get("peer:" + id);
    ASSERT_TRUE(stored.ok() && stored->has_value()) << id;
    ASSERT_EQ(**stored + "\n", record) << id;
  }

  // Deletes: every fifth peer, its copy gone from whichever primary held it.
  for (int i = 0; i < kPeers; i += 5) {
    ASSERT_EQ(http.send("DELETE", fmt::format("/peers/p{:04}", i)).status, 200) << i;
  }
  f.awaitStore();
  for (int i = 0; i < kPeers; ++i) {
    const std::string id = fmt::format("p{:04}", i);
    auto stored = f.store->get("peer:" + id);
    ASSERT_TRUE(stored.ok()) << stored.error().message;
    ASSERT_EQ(stored->has_value(), i % 5 != 0) << id;
    if (i % 5 == 0) {  // a removed peer stays in the table, disconnected, until the sweep
      auto removed = http.send("GET", "/peers/" + id);
      ASSERT_EQ(removed.status, 200) << id;
      ASSERT_NE(removed.body.find(R"("connected":false)"), std::string::npos) << removed.body;
    }
  }
  total = 0;
  for (size_t keys : peerKeysPerPrimary(f.cluster)) total += keys;
  EXPECT_EQ(total, static_cast<size_t>(kPeers * 4 / 5));

  // The sweep: past five minutes the peers time out and their copies go from every primary; past
  // thirty they leave the table.
  f.clock.advance(6min);
  f.service->sweepOnce();
  f.awaitStore();
  for (size_t keys : peerKeysPerPrimary(f.cluster)) EXPECT_EQ(keys, 0u);
  auto quiet = http.send("GET", "/peers/p0001");
  ASSERT_EQ(quiet.status, 200);
  EXPECT_NE(quiet.body.find(R"("connected":false)"), std::string::npos) << quiet.body;
  f.clock.advance(25min);
  f.service->sweepOnce();
  f.awaitStore();
  EXPECT_EQ(http.send("GET", "/peers/p0001").status, 404);
  EXPECT_EQ(http.send("GET", "/peers").body, "[]\n");
  for (size_t keys : peerKeysPerPrimary(f.cluster)) EXPECT_EQ(keys, 0u);
  EXPECT_EQ(http.send("GET", "/ready").status, 200);
}

// The lookup cache on a cluster: answers come from it once the stored copy was read, and a change
// of that copy by another client is answered once its invalidation arrives: on the key's primary,
// after a tracking link was lost (the cache emptied meanwhile), and on the primary the key's slot
// moved to.
TEST(ClusterService, CachedLookupsFollowOutsideChangesAndASlotMove) {
  ClusterService f;
  ASSERT_TRUE(f.service->store.cacheEnabled());
  HttpClient http(f.server->port());
  const std::string id = "cached";
  const std::string key = "peer:" + id;
  ASSERT_EQ(http.send("POST", "/peers", peer(id, 1)).status, 201);
  f.awaitStore();
  auto cacheAnswers = [&] {
    auto fromCache = [&] { return f.service->store.metrics().Lookups->withLabelValues({"cache"}).value(); };
    const double before = fromCache();
    return eventually([&] {
      (void)http.send("GET", "/peers/" + id);
      return fromCache() > before;
    });
  };
  // Writes the stored copy as another client would, on `node`, with `version`; then waits until a
  // lookup answers it.
  auto changedOutside = [&](size_t node, const std::string& version) {
    const std::string stored = fmt::format(R"({{"id":"{}","address":"10.0.0.2","port":7401,"node_id":"n",)"
                                           R"("connected":true,"version":"{}","is_validator":true,"stake":1}})",
                                           id, version);
    f.cluster.call(node, {"set", key, stored});
    const std::string expected = R"("version":")" + version + R"(")";
    return eventually([&] { return http.send("GET", "/peers/" + id).body.find(expected) != std::string::npos; });
  };
  const int slot = redis::keySlot(key);
  const size_t source = f.cluster.primaryOf(slot);
  ASSERT_TRUE(cacheAnswers());
  EXPECT_TRUE(changedOutside(source, "outside"));

  // A lost link empties the cache: what is changed while it is down is answered all the same.
  ASSERT_TRUE(cacheAnswers());
  f.cluster.call(source, {"client", "kill", "type", "normal"});
  EXPECT_TRUE(changedOutside(source, "while-relinking"));

  // The slot moves to another primary with the key.
  ASSERT_TRUE(cacheAnswers());
  const size_t target = f.cluster.primaryOf(slot < 8000 ? 16000 : 100);
  ASSERT_NE(source, target);
  const std::string sourceId = f.cluster.call(source, {"cluster", "myid"}).str;
  const std::string targetId = f.cluster.call(target, {"cluster", "myid"}).str;
  f.cluster.call(target, {"cluster", "setslot", std::to_string(slot), "importing", sourceId});
  f.cluster.call(source, {"cluster", "setslot", std::to_string(slot), "migrating", targetId});
  ASSERT_EQ(f.cluster.call(source, {"migrate", "127.0.0.1", std::to_string(f.cluster.server(target).port()),
                                    "", "0", "5000", "keys", key})
                .str,
            "OK");
  for (size_t node : primaries(f.cluster)) {
    f.cluster.call(node, {"cluster", "setslot", std::to_string(slot), "node", targetId});
  }
  EXPECT_TRUE(changedOutside(target, "moved"));
  EXPECT_TRUE(cacheAnswers()) << "the cache is in use again once the new map is tracked";
  EXPECT_TRUE(changedOutside(target, "moved-again"));
}

TEST(ClusterService, WarmRestartReadsTheCopiesOfEveryPrimary) {
  RedisCluster cluster;
  auto store = clientFor(clusterUrl(cluster));
  constexpr int kPeers = 600;
  std::map<std::string, std::string> copies;
  for (int i = 0; i < kPeers; ++i) {
    const std::string id = fmt::format("r{:04}", i);
    copies[id] = fmt::format(
        R"({{"id":"{}","address":"10.0.0.1","port":7400,"node_id":"n","connected":true,)"
        R"("last_seen":"2025-05-26T07:{:02}:{:02}Z","version":"1.0","latency_ms":5,"uptime":99.5,)"
        R"("is_validator":false,"stake":1,"subnet_ids":["s"],"connection_age_seconds":12}})",
        id, i / 60, i % 60);
    ASSERT_TRUE(store->set("peer:" + id, copies[id], 3600s).ok());
  }
  for (size_t keys : peerKeysPerPrimary(cluster)) EXPECT_GT(keys, 100u);

  const uint16_t port = freePort();
  testing::ServiceProcess service({{"REDIS_URL", clusterUrl(cluster)},
                                   {"PORT", std::to_string(port)},
                                   {"MAX_PEERS", "100000"},
                                   {"RESTORE_PEERS", "true"}});
  ASSERT_TRUE(service.waitForPort(port)) << service.log();
  ASSERT_TRUE(service.waitForLog(fmt::format("Restored {} peers from Redis (0 skipped)\n", kPeers)))
      << service.log();
  HttpClient http(port);
  EXPECT_EQ(http.send("GET", "/ready").status, 200);
  for (const auto& [id, copy] : copies) {
    auto found = http.send("GET", "/peers/" + id);
    ASSERT_EQ(found.status, 200) << id;
    ASSERT_EQ(found.body, copy + "\n") << id;
  }
  auto list = http.send("GET", "/peers");
  size_t listed = 0;
  for (size_t at = 0; (at = list.body.find(R"({"id":")", at)) != std::string::npos; ++at) ++listed;
  EXPECT_EQ(listed, static_cast<size_t>(kPeers));
}

// Peer ids whose keys all hash to the slot of "peer:<first>".
std::vector<std::string> idsInOneSlot(const std::string& first, size_t count) {
  std::vector<std::string> ids{first};
  const int slot = redis::keySlot("peer:" + first);
  for (int i = 0; ids.size() < count; ++i) {
    std::string id = "m" + std::to_string(i);
    if (redis::keySlot("peer:" + id) == slot) ids.push_back(id);
  }
  return ids;
}

TEST(ClusterService, SlotMovedUnderPostsLosesNoWrite) {
  ClusterService f;
  const std::vector<std::string> ids = idsInOneSlot("hot", 24);
  const int slot = redis::keySlot("peer:hot");
  const size_t source = f.cluster.primaryOf(slot);
  const size_t target = f.cluster.primaryOf(slot < 8000 ? 16000 : 100);
  ASSERT_NE(source, target);
  const std::string sourceId = f.cluster.call(source, {"cluster", "myid"}).str;
  const std::string targetId = f.cluster.call(target, {"cluster", "myid"}).str;
  const std::string targetPort = std::to_string(f.cluster.server(target).port());

  // One writer POSTs the slot's peers in turn, each time a new version; every answer must be 201.
  std::atomic<bool> stop{false};
  std::atomic<int> posted{0};
  std::vector<std::string> refusals;
  std::thread writer([&] {
    HttpClient client(f.server->port());
    for (int n = 0; !stop.load(); ++n) {
      auto answer = client.send("POST", "/peers", peer(ids[n % ids.size()], n));
      if (answer.status != 201) refusals.push_back(fmt::format("{} {}", answer.status, answer.body));
      posted.store(n + 1);
    }
  });
  auto moreWrites = [&](int count) {
    const int from = posted.load();
    return eventually([&] { return posted.load() >= from + count; });
  };

  ASSERT_TRUE(moreWrites(100));
  f.awaitStore();
  f.cluster.call(target, {"cluster", "setslot", std::to_string(slot), "importing", sourceId});
  f.cluster.call(source, {"cluster", "setslot", std::to_string(slot), "migrating", targetId});
  // Half the slot's keys move first; writes to them are then answered with ASK by the source.
  std::vector<std::string> half{"migrate", "127.0.0.1", targetPort, "", "0", "5000", "keys"};
  for (size_t i = 0; i < ids.size(); i += 2) half.push_back("peer:" + ids[i]);
  ASSERT_EQ(f.cluster.call(source, half).str, "OK");
  EXPECT_TRUE(moreWrites(200));
  f.awaitStore();
  EXPECT_GT(f.redirects().askFollowed(), 0u);
  EXPECT_EQ(f.redirects().movedFollowed(), 0u);

  // The rest moves and the slot is handed over; the service's map is stale until MOVED corrects it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto left = f.cluster.call(source, {"cluster", "getkeysinslot", std::to_string(slot), "100"});
    if (left.elements.empty()) break;
    std::vector<std::string> more{"migrate", "127.0.0.1", targetPort, "", "0", "5000", "keys"};
    for (const redis::Reply& key : left.elements) more.push_back(key.str);
    f.cluster.call(source, more);
  }
  for (size_t node : {target, source}) {
    f.cluster.call(node, {"cluster", "setslot", std::to_string(slot), "node", targetId});
  }
  EXPECT_TRUE(moreWrites(200));
  stop = true;
  writer.join();
  f.awaitStore();
  EXPECT_TRUE(refusals.empty()) << refusals.size() << " refused, first: " << refusals.front();
  EXPECT_GT(f.redirects().movedFollowed(), 0u);

  // Every peer of the slot sits on the target in its last version.
  const int total = posted.load();
  ASSERT_GT(total, static_cast<int>(ids.size()));
  EXPECT_EQ(f.cluster.call(source, {"cluster", "countkeysinslot", std::to_string(slot)}).integer, 0);
  for (size_t i = 0; i < ids.size(); ++i) {
    int last = total - 1;
    while (last % static_cast<int>(ids.size()) != static_cast<int>(i)) --last;
    const std::string stored = f.cluster.call(target, {"get", "peer:" + ids[i]}).str;
    EXPECT_NE(stored.find(fmt::format(R"("version":"v{}")", last)), std::string::npos)
        << ids[i] << " " << stored;
  }
  HttpClient http(f.server->port());
  EXPECT_EQ(http.send("GET", "/peers/hot").status, 200);
  EXPECT_EQ(http.send("GET", "/ready").status, 200);
}

// The node that replicates `primary` now.
size_t replicaOf(RedisCluster& cluster, size_t primary) {
  for (size_t node = 0; node < RedisCluster::kNodes; ++node) {
    redis::Reply role = cluster.call(node, {"role"});
    if (role.elements.at(0).str == "slave" && role.elements.at(2).integer == cluster.server(primary).port()) {
      return node;
    }
  }
  throw std::runtime_error("no replica of node " + std::to_string(primary));
}

// `count` peer ids starting with `prefix` whose keys live on primary `node` (`onIt`), or elsewhere.
std::vector<std::string> idsOn(RedisCluster& cluster, size_t node, bool onIt, const std::string& prefix,
                               size_t count) {
  std::vector<std::string> ids;
  for (int i = 0; ids.size() < count; ++i) {
    const std::string id = prefix + std::to_string(i);
    if ((cluster.primaryOf(redis::keySlot("peer:" + id)) == node) == onIt) ids.push_back(id);
  }
  return ids;
}

// The stored copy of a peer, read from the primary that holds it ("" when none).
std::string storedOn(RedisCluster& cluster, const std::string& id) {
  const std::string key = "peer:" + id;
  return cluster.call(cluster.primaryOf(redis::keySlot(key)), {"get", key}).str;
}

// A primary that stops answering (SIGSTOP: it still accepts connections) holds up the writes of its
// own keys and no others: POSTs of peers whose keys live on the other primaries complete while a
// write for the stopped one still waits on it, before its first read time-out could even have
// passed (no write failed yet), and the stopped primary's writes are kept and land once it runs
// again. The cluster is kept from failing over meanwhile: the others go on serving their slots
// without full coverage, and the stopped primary's replica does not take over.
TEST(ClusterService, AStoppedPrimaryHoldsUpOnlyTheWritesOfItsOwnKeys) {
  ClusterService f("read_timeout=10s");
  // Not the first seed: velquor reads the slot map from it, and a reload asking a stopped node
  // before any time-out marked it would wait out the read limit too (a different matter).
  size_t stopped = 0;
  for (size_t node : primaries(f.cluster)) {
    if (node != 0) stopped = node;
  }
  ASSERT_NE(stopped, 0u);
  for (size_t node = 0; node < RedisCluster::kNodes; ++node) {
    f.cluster.call(node, {"config", "set", "cluster-require-full-coverage", "no"});
  }
  f.cluster.call(replicaOf(f.cluster, stopped), {"config", "set", "cluster-replica-no-failover", "yes"});

  const std::vector<std::string> held = idsOn(f.cluster, stopped, true, "s", 3);
  const std::vector<std::string> elsewhere = idsOn(f.cluster, stopped, false, "h", 20);
  HttpClient http(f.server->port());
  for (const auto* ids : {&held, &elsewhere}) {  // while every primary answers: map and pools ready
    for (const std::string& id : *ids) ASSERT_EQ(http.send("POST", "/peers", peer(id, 0)).status, 201);
  }
  f.awaitStore();

  f.cluster.server(stopped).pause();
  std::atomic<bool> heldPosted{false};
  std::thread heldWriter([&] {
    HttpClient client(f.server->port());
    for (const std::string& id : held) EXPECT_EQ(client.send("POST", "/peers", peer(id, 1)).status, 201);
    heldPosted = true;
  });
  // (No ASSERT until the writer is joined.)
  EXPECT_TRUE(eventually([&] { return f.service->store.pendingCount() > 0; }));

  for (const std::string& id : elsewhere) EXPECT_EQ(http.send("POST", "/peers", peer(id, 1)).status, 201) << id;
  EXPECT_FALSE(heldPosted.load());
  EXPECT_EQ(f.service->store.metrics().WriteFailures->value(), 0);
  for (const std::string& id : elsewhere) {
    EXPECT_NE(storedOn(f.cluster, id).find(R"("version":"v1")"), std::string::npos) << id;
  }

  f.cluster.server(stopped).resume();
  heldWriter.join();
  f.awaitStore();
  for (const std::string& id : held) {
    EXPECT_NE(storedOn(f.cluster, id).find(R"("version":"v1")"), std::string::npos) << id;
  }
}

// A slot that moves to another primary while a batch holding one of its writes is out: the later
// writes of that slot wait for that batch to end, although they now fall in the other primary's
// lane, so that the older write (which the old primary would answer with MOVED, to be sent on to
// the new one) never lands after a newer one. Another key of the new primary goes out meanwhile.
TEST(ClusterStore, WritesOfASlotThatMovedWaitForItsBatchStillOut) {
  RedisCluster cluster;
  redis::ClusterClient client(*redis::parseUrl(clusterUrl(cluster)));
  const std::string moving = "peer:x";
  const int slot = redis::keySlot(moving);
  const size_t source = cluster.primaryOf(slot);
  const size_t target = cluster.primaryOf(slot < 8000 ? 16000 : 100);
  ASSERT_NE(source, target);
  std::string other;  // a key the target serves all along
  for (int i = 0; other.empty(); ++i) {
    const std::string id = "o" + std::to_string(i);
    if (cluster.primaryOf(redis::keySlot("peer:" + id)) == target) other = id;
  }

  // The first batch holding `moving` once holding starts is held at the door until released; every
  // batch's keys are noted.
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false, held = false, released = false;
  std::vector<std::vector<std::string>> batches;
  PeerStore store(client, newStoreMetrics(), [&](const std::vector<std::vector<std::string>>& commands) {
    std::vector<std::string> keys;
    for (const auto& command : commands) keys.push_back(command.at(1));
    {
      std::unique_lock lock(mutex);
      batches.push_back(keys);
      if (holding && !held && std::find(keys.begin(), keys.end(), moving) != keys.end()) {
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
      }
    }
    return client.pipeline(commands);
  });
  auto text = [](const std::string& value) { return std::make_shared<const std::string>(value); };
  auto stored = [&](const std::string& key) {
    auto copy = client.get(key);
    return copy.ok() && copy->has_value() ? **copy : "";
  };

  store.awaitAttempt(store.queueSave("x", text("v0")));  // the map is loaded
  ASSERT_EQ(stored(moving), "v0");
  {
    std::lock_guard lock(mutex);
    holding = true;
  }
  std::thread older([&] { store.awaitAttempt(store.queueSave("x", text("v1"))); });
  auto release = [&] {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
    older.join();
  };
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return held; }));  // (no ASSERT until released)
  }

  // The slot moves to the target, and the client's map learns it from a MOVED.
  const std::string sourceId = cluster.call(source, {"cluster", "myid"}).str;
  const std::string targetId = cluster.call(target, {"cluster", "myid"}).str;
  cluster.call(target, {"cluster", "setslot", std::to_string(slot), "importing", sourceId});
  cluster.call(source, {"cluster", "setslot", std::to_string(slot), "migrating", targetId});
  cluster.call(source, {"migrate", "127.0.0.1", std::to_string(cluster.server(target).port()), "", "0",
                        "5000", "keys", moving});
  for (size_t node : {target, source}) {
    cluster.call(node, {"cluster", "setslot", std::to_string(slot), "node", targetId});
  }
  EXPECT_EQ(stored(moving), "v0");

  const uint64_t newer = store.queueSave("x", text("v2"));
  store.awaitAttempt(store.queueSave(other, text("o1")));  // the target's lane goes out
  std::vector<std::vector<std::string>> seen;
  {
    std::lock_guard lock(mutex);
    seen = batches;
  }
  EXPECT_EQ(seen.back(), std::vector<std::string>{"peer:" + other});
  EXPECT_EQ(store.pendingCount(), 1u);  // the newer write of the moved slot still waits
  release();

  store.awaitAttempt(newer);
  EXPECT_TRUE(eventually([&] { return store.pendingCount() == 0; }));
  EXPECT_EQ(stored(moving), "v2");
  EXPECT_EQ(stored("peer:" + other), "o1");
}

}  // namespace
}  // namespace velquor
