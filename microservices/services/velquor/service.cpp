/*
 * Builds the service from its configuration and connects its parts. NewVelquorService() checks the
 * settings, connects to Redis, constructs the service, registers the metrics, optionally restores
 * the table and then starts the loops. From then on the loops run single passes that hand the
 * registry, metrics and Redis client to the job functions, while requests reach the same parts
 * through the route table. A reload replaces only API tokens and TLS files, and a failure there is
 * logged and leaves the running values in use.
 */
#include "service.h"

#include <system_error>

#include <fmt/format.h>

#include "api/event_frame.h"
#include "api/routes.h"
#include "base/log.h"
#include "base/log_value.h"
#include "config.h"
#include "jobs/announcements.h"
#include "jobs/metrics_refresh.h"
#include "jobs/sweep.h"
#include "jobs/warm_restart.h"
#include "metrics/http_server_metrics.h"
#include "metrics/max_peers_gauge.h"
#include "prom/default_registry.h"
#include "redis/url.h"
#include "server_tls.h"
#include "store/discovery.h"
#include "store/peer_key.h"
#include "store/readiness.h"

namespace velquor {

// Members are initialized in the order the class declares them, whatever the order written here.
// The store needs the client, and the registry needs the store, the peer metrics and the store's
// lookup counter, so moving a declaration in the header can leave one of them reading an unbuilt
// member.
VelquorService::VelquorService(std::unique_ptr<redis::Client> redisClient,
                               PeerMetrics peerMetrics, int64_t peerLimit, std::string nodeId,
                               prom::Registry& metricsRegistry, const base::Clock& clock,
                               LoopPeriods periods, StoreMetrics storeMetrics,
                               std::shared_ptr<AccessControl> accessControl,
                               std::shared_ptr<http::TlsContext> tlsContext)
    : redis(std::move(redisClient)),
      store(*redis, std::move(storeMetrics)),
      metrics(std::move(peerMetrics)),
      registry(store, peerLimit,
               RegistryCounters{.connections = metrics.PeerConnections,
                                .lookups = store.metrics().Lookups},
               RegistryFormats{.change = changeFrame, .announcement = announcementEntry}, clock),
      tls(std::move(tlsContext)),
      redisMetrics(std::make_shared<RedisMetrics>(*redis)),
      metricsRegistry(metricsRegistry),
      access(std::move(accessControl)),
      maxPeers(peerLimit),
      nodeID(std::move(nodeId)),
      clock_(clock),
      periods_(periods) {}

VelquorService::~VelquorService() {
  // Stopping the loops first means no pass is still using the client or the metrics when they are
  // torn down.
  stopLoops();
  redisMetrics->detach();  // the registry may outlive the client
}

void VelquorService::registerMetrics() {
  metrics.RegisterMetrics(metricsRegistry);
  store.metrics().registerWith(metricsRegistry);
  httpMetrics.RegisterMetrics(metricsRegistry);
  if (auto registered =
          metricsRegistry.registerCollector(std::make_shared<HttpServerMetrics>(
              httpServerStats, tls ? HttpServerMetrics::Tls::on : HttpServerMetrics::Tls::off));
      !registered) {
    base::fatal(registered.error());
  }
  registerMaxPeersGauge(maxPeers, metricsRegistry);
  if (auto registered = metricsRegistry.registerCollector(subnetGauge); !registered) {
    base::fatal(registered.error());
  }
  eventMetrics.registerWith(metricsRegistry);
  if (auto registered = metricsRegistry.registerCollector(redisMetrics); !registered) {
    base::fatal(registered.error());
  }
  access->registerMetrics(metricsRegistry);
}

http::ServerOptions VelquorService::serverOptions() const {
  http::ServerOptions options;
  // The same object that registerMetrics() exposes, so a server run with these options is the one
  // whose counts are scraped.
  options.stats = httpServerStats;
  options.tls = tls;
  return options;
}

http::Handler VelquorService::setupRoutes() {
  // The callbacks capture this and the context refers to members, so the service must outlive the
  // returned handler.
  return velquor::setupRoutes(RouteContext{
      .registry = registry,
      .ready = [this] { return storeReady(*redis); },
      .handOff = [this](std::function<void()> call) {
        return blockingCalls.tryRun(std::move(call));
      },
      .nodeId = nodeID,
      .clock = clock_,
      .metricsRegistry = metricsRegistry,
      .httpMetrics = httpMetrics,
      .eventMetrics = eventMetrics,
      .guard = [this](http::Handler routes) { return access->guard(std::move(routes)); },
  });
}

bool VelquorService::reloadable() const { return access->reloadable() || tls != nullptr; }

void VelquorService::reload() {
  // One step per reloadable setting, each independent of the others and logging its outcome.
  if (access->reloadable()) reloadApiTokens();
  if (tls) reloadListenerTls();
}

// Reached only when access->reloadable() holds; the success line dereferences tokensFile and
// relies on that. The count picks the plural: 1 gives "1 token", 3 gives "3 tokens".
void VelquorService::reloadApiTokens() {
  if (auto reloaded = access->reloadTokens(); reloaded) {
    base::logLine(fmt::format("Reloaded API tokens from {} ({} token{})",
                              *access->settings().tokensFile, *reloaded, *reloaded == 1 ? "" : "s"));
  } else {
    base::logLine(fmt::format("Kept the API tokens in use: {}", reloaded.error()));
  }
}

// Connections made from then on use the new certificates, those already made keep theirs; files
// that do not load leave the current certificates in place.
void VelquorService::reloadListenerTls() {
  if (auto reloaded = tls->reload(); reloaded) {
    base::logLine("Reloaded the listener's TLS certificate, key and client authority");
  } else {
    base::logLine(fmt::format("Kept the listener's TLS certificates in use: {}", reloaded.error()));
  }
}

// The passes capture this, so they must have stopped before any member goes. Starting a thread can
// throw std::system_error, which is left to the caller.
void VelquorService::startLoops() {
  loops_.start(periods_.metrics, [this] { refreshMetricsOnce(); });
  loops_.start(periods_.maintenance, [this] { sweepOnce(); });
  loops_.start(periods_.discovery, [this] { announceOnce(); });
}

void VelquorService::stopLoops() { loops_.stop(); }

void VelquorService::refreshMetricsOnce() {
  // The velquor:: prefix is required: inside the class the plain name finds the member function,
  // which takes no arguments and hides the free one. The other wrappers of the same name need it
  // too.
  velquor::refreshMetricsOnce(registry, metrics, *subnetGauge);
}

void VelquorService::sweepOnce() { velquor::sweepOnce(registry, *metrics.ConnectionErrors); }

void VelquorService::announceOnce() {
  velquor::announceOnce(registry, nodeID, clock_,
                        [this](const std::string& message) { publishDiscovery(*redis, message); });
}

void VelquorService::restorePeers(ScanBounds bounds) {
  // The job calls back with the room it has, and the scan of Redis is held to that and to the
  // bounds, which are captured by value.
  velquor::restorePeers(registry, [this, bounds](int64_t room) {
    return scanStoredPeers(*redis, room, bounds);
  });
}

base::Result<std::unique_ptr<VelquorService>> NewVelquorService() {
  // The access settings, TLS files and Redis URL are all checked before connecting, so a fault in
  // them is reported whether or not Redis is up.
  const Config config = readConfig();
  auto accessSettings = readAccessSettings();
  if (!accessSettings) return base::Error{std::move(accessSettings).error()};
  auto accessControl = AccessControl::open(std::move(accessSettings).value());
  if (!accessControl) return base::Error{std::move(accessControl).error()};
  auto tls = loadServerTls(config.tls);
  if (!tls) return base::Error{tls.error()};

  auto options = redis::parseUrl(config.redisURL);
  if (!options) return base::Error{fmt::format("failed to parse Redis URL: {}", options.error())};

  // Must be set before the next line moves the options into connect().
  options.value().maxValueBytes = kMaxStoredCopyBytes;
  auto client = redis::connect(std::move(options).value());
  // connect() gives back a client, not a result to test, so this PING is what shows whether the
  // server answers.
  if (auto pong = client->ping(); !pong) {
    // Redis's own text, escaped for the fatal log line that carries it.
    return base::Error{fmt::format("failed to connect to Redis: {}",
                                   base::logValue(pong.error().message, base::kLogTextLimit))};
  }

  auto service = std::make_unique<VelquorService>(
      std::move(client), NewPeerMetrics(), config.maxPeers, config.nodeID, prom::defaultRegistry(),
      base::systemClock(), LoopPeriods{}, newStoreMetrics(), std::move(accessControl).value(),
      std::move(tls).value());
  // The order matters: metrics are registered, the change log sized and the table restored before
  // any loop starts, so no sweep or announcement runs on a half-restored table.
  service->registerMetrics();
  service->registry.changes().setCapacity(config.eventLogSize);
  if (config.restorePeers) service->restorePeers();
  try {
    service->startLoops();
  } catch (const std::system_error& e) {
    // Returning here destroys the service, and its destructor stops whichever loops had already
    // started.
    return base::Error{fmt::format("failed to start background loops: {}", e.what())};
  }
  return service;
}

}  // namespace velquor
