#pragma once
// VelquorService: the one service record of the process, which wires the parts together. The Redis
// client and the store over it, the metric sets, the peer registry (the table's one owner), the
// background loops (jobs/) and the route table (api/). It holds no state of its own beyond what
// it is built with; every field is fixed after construction. Destruction stops the loops, then the
// threads for blocking calls, then the store, then the Redis client.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "access/access_control.h"
#include "base/clock.h"
#include "base/result.h"
#include "http/handler.h"
#include "http/server.h"
#include "http/tls_context.h"
#include "jobs/periodic_loops.h"
#include "metrics/event_metrics.h"
#include "metrics/http_metrics.h"
#include "metrics/peer_metrics.h"
#include "metrics/redis_metrics.h"
#include "metrics/subnet_gauge.h"
#include "prom/registry.h"
#include "redis/client.h"
#include "registry/peer_registry.h"
#include "store/blocking_calls.h"
#include "store/peer_store.h"
#include "store/restore.h"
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
                 StoreMetrics storeMetrics = newStoreMetrics(),
                 std::shared_ptr<AccessControl> accessControl = std::make_shared<AccessControl>(),
                 std::shared_ptr<http::TlsContext> tlsContext = nullptr);
  // Stops the background loops (a pass in progress finishes first).
  ~VelquorService();

  // Registers the metric set, the store's metrics, the request metrics, the HTTP server's own
  // counts, the peer-limit gauge and the subnet and change-stream metrics with `metricsRegistry`,
  // once; a refusal ends the process.
  void registerMetrics();

  // The options to serve the route table with: the server's defaults, counting into
  // `httpServerStats`, over TLS with `tls` when it is set.
  http::ServerOptions serverOptions() const;

  // The route table (api/routes.h) over this service's parts, behind the access checks.
  http::Handler setupRoutes();

  // Whether reload() has anything to read again; main() answers SIGHUP only then.
  bool reloadable() const;
  // Reads again what can change without a restart, one step per setting (the API token file,
  // the listener's TLS files), each logging "Reloaded ..." or why it kept what it had; a failed step changes nothing
  // and does not stop the others. Runs on the hang-up thread.
  void reload();

  // The background loops in their order: the metrics refresh, the maintenance sweep and the
  // discovery announcements, each on a thread of its own until stopLoops(); and their single
  // passes (jobs/).
  void startLoops();
  void stopLoops();
  void refreshMetricsOnce();
  void sweepOnce();
  void announceOnce();

  // The warm restart (jobs/warm_restart.h): the table filled from the copies in Redis.
  void restorePeers(ScanBounds bounds = {});

  std::unique_ptr<redis::Client> redis;
  PeerStore store;  // the peers' copies in Redis, written in the table's order
  PeerMetrics metrics;
  PeerRegistry registry;  // the peer table and its operations
  // Threads for the calls of requests that wait on Redis (a lookup the cache misses, /ready's
  // PING); they finish before the registry and the store go.
  BlockingCalls blockingCalls;
  HttpMetrics httpMetrics;
  std::shared_ptr<http::ServerStats> httpServerStats = std::make_shared<http::ServerStats>();
  const std::shared_ptr<http::TlsContext> tls;  // the listener's TLS; none serves plain HTTP
  std::shared_ptr<SubnetGauge> subnetGauge = std::make_shared<SubnetGauge>();
  EventMetrics eventMetrics = newEventMetrics();
  std::shared_ptr<RedisMetrics> redisMetrics;  // reads `redis` at each scrape
  prom::Registry& metricsRegistry;
  const std::shared_ptr<AccessControl> access;  // tokens and rate limits, when configured
  const int64_t maxPeers;
  const std::string nodeID;

 private:
  void reloadApiTokens();
  void reloadListenerTls();

  const base::Clock& clock_;
  const LoopPeriods periods_;
  PeriodicLoops loops_;  // last, so that the loops stop before anything they use goes
};

// Builds the service from the environment: reads the configuration (the access settings and the
// token file first, failing with their messages), loads the TLS files when they are set, parses
// REDIS_URL, checks the Redis server with PING, registers its metrics with the process-wide
// registry (which /metrics then serves), restores the table when asked to and starts the three
// background loops.
// Fails with the setting at fault ("TLS_KEY_FILE: ..."), "failed to parse Redis URL: %v" or
// "failed to connect to Redis: %v".
base::Result<std::unique_ptr<VelquorService>> NewVelquorService();

}  // namespace velquor
