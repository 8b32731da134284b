#pragma once
// ClusterTopology: the nodes of a Redis Cluster and which primary serves each hash slot, as far as
// this process knows. The map is read with CLUSTER SHARDS (CLUSTER SLOTS from servers without it)
// on a short-lived connection to one node: the node that answered last, then the seed nodes in
// order, then up to 8 primaries of the current map; a node whose answer leaves slots without a
// primary is passed over while another may know better; nodes that failed lately (failed connection
// attempts, time-outs) are asked last. A node's endpoint is taken only when it is
// a host name or an IP address with a port in range (see host_port.h). The map holds the nodes'
// addresses; a node gets its NodeClient (a pool, retries and a breaker of its own, made from the
// shared options with that node's address) when a command first needs it, and keeps it across
// reloads as long as the node stays in the map. At most kMaxNodeClients clients exist at a time,
// however many nodes a map or a redirection names: a node beyond them gets none (its commands
// fail, and a reload is asked for) until a reload drops nodes that left the map. A node's breaker
// also opens after kTimeoutsToMarkDown consecutive time-outs: a stopped node accepts connections
// but answers nothing, and commands for it then fail at once instead of each waiting out the read
// limit.
// Reloads happen lazily, on the thread of a command that finds one due: once a period, and soon
// after a command saw the map was stale (MOVED, a slot without a primary, a node that cannot be
// reached), at most once a gap. A command never waits for another thread's reload unless there is
// no map at all yet. Failed reloads keep the old map; each is counted and logged at most once a
// second.
// Every map that changes which primary serves some slot (a reload, a MOVED) gets a new layout
// version, counted before the map is in use: whoever relies on which node holds a key (the
// cluster's invalidation listener) sees the change no later than any command routed by it.
// Thread-safe: the map is an immutable snapshot, swapped whole.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "base/throttled_log.h"
#include "redis/cluster_layout.h"
#include "redis/node_client.h"
#include "redis/options.h"
#include "redis/slot_map.h"

namespace redis {

struct ClusterTiming {
  Duration refreshPeriod = std::chrono::seconds(10);   // the map is reloaded at least this often
  Duration refreshGap = std::chrono::milliseconds(100);  // and at most this often when asked to
};

class ClusterTopology {
 public:
  // One version of the map (see slot_map.h).
  using NodeMap = SlotMap;

  ClusterTopology(Options options, ClusterTiming timing);
  ClusterTopology(const ClusterTopology&) = delete;
  ClusterTopology& operator=(const ClusterTopology&) = delete;

  // The map in use as it is, without loading one: null before the first load. For callers that
  // group work by node and must not wait on Redis.
  std::shared_ptr<const NodeMap> loaded() const { return snapshot(); }
  // Grows before each map that changes the primary of some slot (or is the first) comes in use.
  uint64_t layoutVersion() const { return layoutVersion_.load(); }
  // The map in use. With none yet it is loaded first (a failure then is repeated at once, without
  // another attempt, until the gap has passed).
  base::Result<std::shared_ptr<const NodeMap>> current();
  // Reloads the map when a reload is due and no other thread is running one.
  void refreshIfDue();
  // Marks the map as stale: the next refreshIfDue() after the gap reloads it.
  void requestRefresh() { refreshWanted_.store(true); }
  // Reloads the map now (after any reload in progress).
  base::Status refresh();
  // A MOVED reply: `address` serves `slot` from now on. The node is added when new.
  void moved(int slot, const std::string& address);
  // The client of the node at `address`, the node added to the map serving nothing when new (an
  // ASK target). Null when the map holds kMaxNodes nodes already (until the next reload), when no
  // client can be made (see client()), or out of memory.
  std::shared_ptr<NodeClient> node(const std::string& address);
  // The client of the node at `address`, made now if it has none. Null when kMaxNodeClients
  // clients exist for nodes of the current map, or out of memory.
  std::shared_ptr<NodeClient> client(const std::string& address);
  // Node clients that exist now, and nodes refused one since the start for want of room.
  size_t clientCount() const;
  uint64_t clientsRefused() const { return clientsRefused_.load(); }

  // Nodes added by MOVED and ASK between reloads stop here.
  static constexpr size_t kMaxNodes = 1000;
  // Consecutive time-outs that open a node's breaker (Options::timeoutsToOpenBreaker).
  static constexpr int kTimeoutsToMarkDown = 2;
  // Node clients at a time, each with its pool, its re-dial thread while dials fail, and with TLS
  // its TLS context.
  static constexpr size_t kMaxNodeClients = 256;
  // Primaries of the current map asked for the map when the node that answered last and the seed
  // nodes do not answer.
  static constexpr size_t kMaxMapCandidates = 8;

  const Options& options() const { return options_; }
  // The TLS context every node's connections share; null without TLS.
  const TlsContext* tls() const { return tls_.get(); }
  // Reloads that succeeded, and reloads that failed, since the start.
  uint64_t refreshes() const { return refreshes_.load(); }
  uint64_t refreshFailures() const { return refreshFailures_.load(); }

 private:
  base::Status refreshLocked();
  // The layout as one node sees it.
  base::Result<SlotLayout> fetchLayout(const std::string& address);
  // A copy of the current map with a node in it, and that node's index in `nodes`.
  struct MapWithNode {
    std::shared_ptr<NodeMap> map;
    size_t index = 0;
  };
  // The current map with `address` in it. The map is null when the address is new and the map
  // is full, or out of memory.
  MapWithNode withNode(const std::string& address);
  // Null when out of memory.
  std::shared_ptr<NodeClient> makeClient(const std::string& address) const;
  // Drops the clients of nodes that `map` does not hold; they end once no command uses them.
  void keepClientsOf(const NodeMap& map);
  std::shared_ptr<const NodeMap> snapshot() const;
  void publish(std::shared_ptr<const NodeMap> map);

  const Options options_;
  const ClusterTiming timing_;
  std::shared_ptr<const TlsContext> tls_;  // for the reload connections and every node client

  mutable std::mutex mapMutex_;     // guards map_ only, held for a pointer copy
  std::shared_ptr<const NodeMap> map_;
  std::mutex updateMutex_;          // one writer of the map at a time
  std::mutex refreshMutex_;         // one reload at a time
  std::string answeredLast_;        // guarded by refreshMutex_
  std::string lastError_;           // guarded by refreshMutex_
  mutable std::mutex clientsMutex_;  // guards clients_; never held while a client ends
  std::unordered_map<std::string, std::shared_ptr<NodeClient>> clients_;  // by node address

  std::atomic<uint64_t> layoutVersion_{0};
  std::atomic<bool> refreshWanted_{false};
  std::atomic<int64_t> nextPeriodic_{0};  // steady clock, nanoseconds
  std::atomic<int64_t> earliest_{0};      // no requested reload before this
  std::atomic<uint64_t> refreshes_{0};
  std::atomic<uint64_t> refreshFailures_{0};
  std::atomic<uint64_t> clientsRefused_{0};
  base::ThrottledLog failureLog_;
};

}  // namespace redis
