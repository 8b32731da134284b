#pragma once
// RedisCluster: a real Redis Cluster for tests: three primaries with one replica each, six
// redis-server processes on free loopback ports (cluster-enabled, a short node time-out so that a
// replica takes over a stopped primary within about two seconds), joined with
// `redis-cli --cluster create --cluster-replicas 1`. The constructor returns once every node reports
// the cluster healthy and every replica is in sync; the destructor stops them all.
// Not thread-safe: owned and driven by one test.

#include <memory>
#include <string>
#include <vector>

#include "redis/node_client.h"
#include "redis/reply.h"
#include "redis/testing/redis_server.h"

namespace redis::testing {

class RedisCluster {
 public:
  static constexpr size_t kNodes = 6;

  RedisCluster();
  ~RedisCluster();
  RedisCluster(const RedisCluster&) = delete;
  RedisCluster& operator=(const RedisCluster&) = delete;

  // "127.0.0.1:<port>" of every node.
  std::vector<std::string> addresses() const;
  RedisServer& server(size_t node) { return *servers_[node]; }
  // Runs one command on one node, outside any cluster routing; throws when the node fails.
  Reply call(size_t node, std::vector<std::string> args);
  // The node that serves `slot` as primary, as that node's own view says (throws when none).
  size_t primaryOf(int slot);
  // The node holding the node id `id` (from CLUSTER MYID).
  size_t nodeWithId(const std::string& id);
  // Waits until every running node reports the cluster ok with every slot served, and every running
  // replica's link to its primary is up; throws after `seconds`.
  void waitHealthy(int seconds = 20);

 private:
  std::vector<std::unique_ptr<RedisServer>> servers_;
  std::vector<std::unique_ptr<NodeClient>> clients_;
};

}  // namespace redis::testing
