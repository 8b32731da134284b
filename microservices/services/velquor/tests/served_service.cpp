#include "tests/served_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "prom/default_registry.h"

namespace velquor::testing {

ServedService::ServedService(int64_t maxPeers, std::string nodeId, size_t loops)
    : ServiceFixture(maxPeers, std::move(nodeId)) {
  if (auto started = prom::registerProcessCollectors(metricsRegistry); !started) {
    throw std::runtime_error(started.error());
  }
  service->registerMetrics();
  http::ServerOptions options = service->serverOptions();
  options.loops = loops;
  server = std::make_unique<http::Server>(service->setupRoutes(), std::move(options));
  if (auto listening = server->listen(":0"); !listening) {
    throw std::runtime_error(listening.error());
  }
  serving = std::thread([this] {
    if (auto served = server->serve(); !served) ADD_FAILURE() << served.error();
  });
}

ServedService::~ServedService() {
  if (auto stopped = server->shutdown(std::chrono::seconds(5)); !stopped) {
    ADD_FAILURE() << "shutdown: " << stopped.error();
  }
  serving.join();
  // The threads that finish deferred answers (the store's writers, the pool for blocking calls)
  // end before the server's loops go: the thread that finishes an answer may hold its connection
  // until finish() returns.
  service.reset();
}

}  // namespace velquor::testing
