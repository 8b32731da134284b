#pragma once
// ClusterClient: the Client of a Redis Cluster.
// Each command goes to the primary serving its key's hash slot (see cluster_slot.h), through that
// node's own NodeClient, made when a command first needs it, so pool sizes, time limits, retries
// and the breaker apply per node; at most ClusterTopology::kMaxNodeClients nodes have one at a
// time. Commands that name no key (PING, PUBLISH) go to any node. The node's answers steer the
// command on:
//   - MOVED: the slot has a new owner; the map is corrected and the command sent there;
//   - ASK: the key is being migrated; ASKING and the command go to the named node on one
//     connection, and the map stays as it is;
//   - CLUSTERDOWN, TRYAGAIN, a slot without a primary: sent again after the usual retry pause, at
//     most max_retries times;
// each command follows at most 16 redirections. The slot map is kept by ClusterTopology.
// Pipelines: the commands are split per node and each node's share is sent as one pipeline, in
// the given order. Commands on the same key always reach Redis in the given order: a key's
// commands take one node per round, and a redirected command whose key saw a later command run
// already is not sent again but ends with its error. Results come back in the input order.
// Thread-safe: one client serves every thread of the process.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "redis/client.h"
#include "redis/cluster_topology.h"
#include "redis/node_client.h"
#include "redis/options.h"
#include "redis/reply.h"

namespace redis {

class ClusterClient : public Client {
 public:
  // `options.seeds` names the seed nodes; every other setting applies to each node.
  explicit ClusterClient(Options options, ClusterTiming timing = {});
  ClusterClient(const ClusterClient&) = delete;
  ClusterClient& operator=(const ClusterClient&) = delete;

  // Succeeds when every slot has a primary and each of those primaries answers PING.
  Status ping() override;
  Status set(std::string_view key, std::string_view value, std::chrono::seconds expiry) override;
  Result<std::optional<std::string>> get(std::string_view key) override;
  Status del(std::string_view key) override;
  Status publish(std::string_view channel, std::string_view message) override;
  Result<Reply> command(std::vector<std::string> args) override;
  std::vector<Result<Reply>> pipeline(
      const std::vector<std::vector<std::string>>& commands) override;
  // A connection to the first seed node.
  base::Result<std::unique_ptr<Connection>, Failure> dialPrimary() override;
  base::Status forEachPrimary(const std::function<base::Status(Client&)>& visit) override;
  bool spreadsKeys() const override { return true; }
  std::shared_ptr<const SlotMap> slotMap() const override { return topology_.loaded(); }
  const Options& options() const override { return topology_.options(); }
  ClientStats stats() const override;

  // The clients of the primaries that serve slots now, one per node, for commands that must run
  // on every primary (SCAN, DBSIZE). The map is loaded first when there is none. Fails when a
  // primary can have no client (more than ClusterTopology::kMaxNodeClients nodes).
  base::Result<std::vector<std::shared_ptr<NodeClient>>> primaries();

  ClusterTopology& topology() { return topology_; }
  const ClusterTopology& topology() const { return topology_; }

  // Commands sent again since the start: after MOVED, after ASK, and after a passing condition
  // (CLUSTERDOWN, TRYAGAIN, a slot without a primary).
  uint64_t movedFollowed() const { return movedFollowed_.load(); }
  uint64_t askFollowed() const { return askFollowed_.load(); }
  uint64_t retriedLater() const { return retriedLater_.load(); }

 private:
  struct Task;
  std::vector<Result<Reply>> execute(const std::vector<std::vector<std::string>>& commands);
  Result<Reply> executeOne(std::vector<std::string> args);
  Duration nextBackoff(int retry);

  ClusterTopology topology_;
  const int maxRetries_;
  std::atomic<uint64_t> nextAnyNode_{0};
  std::atomic<uint64_t> movedFollowed_{0};
  std::atomic<uint64_t> askFollowed_{0};
  std::atomic<uint64_t> retriedLater_{0};
  std::mutex randomMutex_;
  std::mt19937_64 random_;
};

}  // namespace redis
