// The Redis client's counts as metrics, on fake nodes that redirect, refuse to serve a map, or
// send a reply past its bound.
#include "metrics/redis_metrics.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "redis/cluster_client.h"
#include "redis/cluster_slot.h"
#include "redis/testing/fake_sentinel.h"
#include "redis/url.h"

namespace velquor {
namespace {

using redis::testing::bulk;
using redis::testing::FakeNode;

// Each series as "name{label=value}" (or the bare name) and its value.
std::map<std::string, double> series(const RedisMetrics& metrics) {
  std::vector<prom::MetricFamilySnapshot> families;
  metrics.collect(families);
  std::map<std::string, double> out;
  for (const auto& family : families) {
    EXPECT_EQ(family.type, prom::MetricType::counter) << family.name;
    for (const auto& metric : family.metrics) {
      std::string name = family.name;
      // A redirection followed by MOVED becomes "velquor_redis_redirections_total{kind=moved}".
      for (const auto& label : metric.labels) name += "{" + label.name + "=" + label.value + "}";
      out[name] = metric.value;
    }
  }
  return out;
}

// A slot map in which the node at `port` serves every slot.
std::string wholeMap(int port) {
  // One shard with four elements: the name "slots" and its range, then the name "nodes" and a list
  // of one node. The node's eight elements are four name and value pairs. Slots 0 to 16383 are all
  // the slots of a cluster.
  return "*1\r\n*4\r\n" + bulk("slots") + "*2\r\n:0\r\n:16383\r\n" + bulk("nodes") + "*1\r\n*8\r\n" +
         bulk("ip") + bulk("127.0.0.1") + bulk("port") + ":" + std::to_string(port) + "\r\n" + bulk("role") +
         bulk("master") + bulk("health") + bulk("online");
}

TEST(RedisMetrics, CountsRedirectionsReloadsAndRefusedReplies) {
  // The node redirected to. It must answer "asking" too, because a client following an ASK sends
  // that command before repeating its own.
  FakeNode target([](const std::vector<std::string>& command) -> std::optional<std::string> {
    if (command[0] == "get") return bulk("v");
    if (command[0] == "asking") return "+OK\r\n";
    return std::nullopt;
  });
  // The tail of both redirections: the address that follows the slot number.
  const std::string to = " 127.0.0.1:" + std::to_string(target.port()) + "\r\n";
  // The handler refers to the node it belongs to, as the map has to name the seed's own port. That
  // port is read only when a command arrives.
  FakeNode seed([&](const std::vector<std::string>& command) -> std::optional<std::string> {
    if (command[0] == "cluster") return wholeMap(seed.port());
    if (command[0] != "get") return std::nullopt;
    // The slot is computed from the key, so the redirection names the slot that the client itself
    // worked out.
    const std::string slot = std::to_string(redis::keySlot(command.at(1)));
    if (command.at(1) == "moved") return "-MOVED " + slot + to;
    if (command.at(1) == "asked") return "-ASK " + slot + to;
    // Three nulls in an array, where a GET expects a single value.
    return "*3\r\n_\r\n_\r\n_\r\n";  // past a GET's bound
  });
  redis::ClusterClient client(redis::parseUrl("redis+cluster://" + seed.address()).value());
  RedisMetrics metrics(client);
  const std::map<std::string, double> zero = {
      {"velquor_redis_map_reloads_total{result=failure}", 0},
      {"velquor_redis_map_reloads_total{result=success}", 0},
      {"velquor_redis_primary_switches_total", 0},
      {"velquor_redis_redirections_total{kind=ask}", 0},
      {"velquor_redis_redirections_total{kind=moved}", 0},
      {"velquor_redis_replies_refused_total", 0},
  };
  // All six series must be there at zero before the client has sent a command.
  EXPECT_EQ(series(metrics), zero);

  EXPECT_EQ(client.get("moved").value().value_or(""), "v");
  // The value "v" comes only from the target, so getting it proves that the redirection was
  // followed.
  EXPECT_EQ(client.get("asked").value().value_or(""), "v");
  EXPECT_FALSE(client.get("refused").ok());
  auto counted = series(metrics);
  EXPECT_EQ(counted["velquor_redis_redirections_total{kind=moved}"], 1);
  EXPECT_EQ(counted["velquor_redis_redirections_total{kind=ask}"], 1);
  // Only a lower bound, since the test does not fix how often the client reloads its map; the
  // other counts are exact.
  EXPECT_GE(counted["velquor_redis_map_reloads_total{result=success}"], 1);
  EXPECT_EQ(counted["velquor_redis_map_reloads_total{result=failure}"], 0);
  EXPECT_EQ(counted["velquor_redis_replies_refused_total"], 1);

  metrics.detach();
  // After detaching, the series are gone altogether, not left at their last values or at zero.
  EXPECT_TRUE(series(metrics).empty());
}

TEST(RedisMetrics, CountsFailedReloads) {
  // The node gives no command a reply of its own, so the slot map cannot be loaded.
  FakeNode seed([](const std::vector<std::string>&) -> std::optional<std::string> { return std::nullopt; });
  redis::ClusterClient client(redis::parseUrl("redis+cluster://" + seed.address()).value());
  // Declared after the client and so destroyed before it, which keeps the borrowed pointer valid
  // without a detach().
  RedisMetrics metrics(client);
  EXPECT_FALSE(client.ping().ok());  // the node knows no CLUSTER command
  // The ping fails for want of a map, and the one failed load is counted once.
  EXPECT_EQ(series(metrics)["velquor_redis_map_reloads_total{result=failure}"], 1);
}

}  // namespace
}  // namespace velquor
