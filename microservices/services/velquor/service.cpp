#include "service.h"

#include <fmt/format.h>

#include "base/thread.h"
#include "config.h"
#include "metrics/max_peers_gauge.h"
#include "redis/url.h"

namespace velquor {

VelquorService::VelquorService(std::unique_ptr<redis::Client> redisClient,
                               PeerMetrics peerMetrics, int64_t peerLimit, std::string nodeId,
                               const base::Clock& clock, LoopPeriods periods)
    : redis(std::move(redisClient)),
      metrics(std::move(peerMetrics)),
      maxPeers(peerLimit),
      nodeID(std::move(nodeId)),
      clock_(clock),
      periods_(periods) {}

void VelquorService::startLoops() {
  base::startThreadWithoutSignals([this] { updateMetrics(); }).detach();
  base::startThreadWithoutSignals([this] { peerMaintenance(); }).detach();
  base::startThreadWithoutSignals([this] { peerDiscovery(); }).detach();
}

base::Result<std::unique_ptr<VelquorService>> NewVelquorService() {
  const Config config = readConfig();

  auto options = redis::parseUrl(config.redisURL);
  if (!options) return base::Error{fmt::format("failed to parse Redis URL: {}", options.error())};

  auto client = std::make_unique<redis::Client>(std::move(options).value());
  if (auto pong = client->ping(); !pong) {
    return base::Error{fmt::format("failed to connect to Redis: {}", pong.error())};
  }

  PeerMetrics metrics = NewPeerMetrics();
  metrics.RegisterMetrics();

  auto service = std::make_unique<VelquorService>(std::move(client), std::move(metrics),
                                                  config.maxPeers, config.nodeID);
  service->httpMetrics.RegisterMetrics();
  registerMaxPeersGauge(config.maxPeers);
  service->startLoops();
  return service;
}

}  // namespace velquor
