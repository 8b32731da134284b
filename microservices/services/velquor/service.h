#pragma once
// VelquorService: the one service record of the process. It owns the peer table and everything that
// works on it: the registry operations, the store that follows the table into Redis, the three
// background loops, the HTTP handlers and the route table. Every field named here is fixed after
// construction; only the contents of `peers` change, and only while `mu` is held (write side to
// change, read side to read). Destruction stops the loops, then the store, then the Redis client.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "http/router.h"
#include "http/server.h"
#include "metrics/event_metrics.h"
#include "metrics/http_metrics.h"
#include "metrics/peer_metrics.h"
#include "metrics/redis_metrics.h"
#include "metrics/subnet_gauge.h"
#include "prom/registry.h"
#include "redis/client.h"
#include "registry/change_log.h"
#include "registry/kept_answers.h"
#include "registry/peer.h"
#include "registry/peer_table.h"
#include "registry/registry_error.h"
#include "registry/table_rules.h"
#include "store/peer_store.h"
#include "store/store_metrics.h"

namespace velquor {

// Periods of the three background loops; each loop waits one full period before its first pass.
struct LoopPeriods {
  std::chrono::nanoseconds metrics = std::chrono::seconds(30);
  std::chrono::nanoseconds maintenance = std::chrono::minutes(2);
  std::chrono::nanoseconds discovery = std::chrono::seconds(60);
};

class VelquorService {
 public:
  // `metricsRegistry` is the registry that /metrics serves and registerMetrics() fills; it must
  // outlive the service.
  VelquorService(std::unique_ptr<redis::Client> redisClient, PeerMetrics peerMetrics,
                 int64_t peerLimit, std::string nodeId, prom::Registry& metricsRegistry,
                 const base::Clock& clock = base::systemClock(), LoopPeriods periods = {},
                 StoreMetrics storeMetrics = newStoreMetrics());

  // Registers the metric set, the store's metrics, the request metrics, the HTTP server's own
  // counts, the peer-limit gauge and the subnet and change-stream metrics with `metricsRegistry`,
  // once; a refusal ends the process.
  void registerMetrics();

  // The options to serve the route table with: the server's defaults, counting into
  // `httpServerStats`.
  http::ServerOptions serverOptions() const;

  // Registry operations (registry/registry.cpp); a refusal says why (RegistryError). AddPeer
  // leaves the record as the table now holds it in `peer` and returns its JSON, the text written
  // to Redis.
  base::Result<Encoding, RegistryError> AddPeer(Peer& peer);
  base::Result<void, RegistryError> RemovePeer(const std::string& id);
  base::Result<Peer, RegistryError> GetPeer(const std::string& id);
  // GetPeer's answer as JSON: the stored copy (through the lookup cache), else the table's record.
  base::Result<Encoding, RegistryError> GetPeerJson(const std::string& id);
  std::vector<Peer> ListPeers(bool connectedOnly, bool validatorsOnly);
  std::vector<Peer> GetBestPeers(int64_t count);
  // The same lists as answer bodies (a JSON array and a line feed), joined from the records' kept
  // encodings after the lock and kept until the table changes, so that requests share one body.
  Encoding ListPeersJson(bool connectedOnly, bool validatorsOnly);
  Encoding GetBestPeersJson(int64_t count);

  // Stops and joins the background loops (a pass in progress finishes first).
  ~VelquorService();

  // Background loops, each on a thread of its own until stopLoops(), and their single passes.
  void startLoops();
  void stopLoops();
  void updateMetrics(std::stop_token stop);    // metrics/refresh.cpp
  void peerMaintenance(std::stop_token stop);  // registry/maintenance.cpp
  void peerDiscovery(std::stop_token stop);    // store/discovery.cpp
  void refreshMetricsOnce();
  void sweepOnce();
  // The part of a sweep done under the lock: the table changed, the store's deletions queued.
  SweepOutcome applySweep();
  void announceOnce();

  // The route table and its handlers (api/): the router, each answer counted and timed in
  // `httpMetrics`.
  http::Handler setupRoutes();
  void healthHandler(const http::Request& request, http::Response& response);
  void readyHandler(const http::Request& request, http::Response& response);
  void statusHandler(const http::Request& request, http::Response& response);
  void addPeerHandler(const http::Request& request, http::Response& response);
  void listPeersHandler(const http::Request& request, http::Response& response);
  void getBestPeersHandler(const http::Request& request, http::Response& response);
  void getPeerHandler(const http::Request& request, http::Response& response);
  void removePeerHandler(const http::Request& request, http::Response& response);

  PeerTable peers;
  std::shared_mutex mu;
  std::unique_ptr<redis::Client> redis;
  PeerStore store;  // the peers' copies in Redis, written in the table's order
  ChangeLog changes;  // the table's recent changes, appended under `mu` (write side)
  PeerMetrics metrics;
  HttpMetrics httpMetrics;
  std::shared_ptr<http::ServerStats> httpServerStats = std::make_shared<http::ServerStats>();
  std::shared_ptr<SubnetGauge> subnetGauge = std::make_shared<SubnetGauge>();
  EventMetrics eventMetrics = newEventMetrics();
  std::shared_ptr<RedisMetrics> redisMetrics;  // reads `redis` at each scrape
  prom::Registry& metricsRegistry;
  const int64_t maxPeers;
  const std::string nodeID;

 private:
  // The body of the answer in `slot` (kKeptLists + connectedOnly * 2 + validatorsOnly, or
  // kKeptBest with the count as `variant`), kept while the table stays the same.
  static constexpr size_t kKeptLists = 0;
  static constexpr size_t kKeptBest = 4;
  Encoding keptAnswer(size_t slot, int64_t variant,
                      const std::function<std::vector<const TableRecord*>()>& select);

  const base::Clock& clock_;
  const LoopPeriods periods_;
  KeptAnswers answers_{kKeptBest + 1};  // the four lists and the last best-peers answer
  std::vector<std::jthread> loops_;  // last, so that the loops stop before anything they use goes
};

// Builds the service from the environment: reads the configuration, parses REDIS_URL, checks the
// Redis server with PING, registers its metrics with the process-wide registry (which /metrics
// then serves) and starts the three background loops.
// Fails with "failed to parse Redis URL: %v" or "failed to connect to Redis: %v".
base::Result<std::unique_ptr<VelquorService>> NewVelquorService();

}  // namespace velquor
