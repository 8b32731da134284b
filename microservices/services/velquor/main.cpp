// velquor: the peer registry of one node. Builds the service from the environment, serves HTTP on
// ":" + PORT until the first interrupt or termination request, then shuts the server down gracefully
// within 30 s. A hang-up request (SIGHUP) reloads what can change without a restart.

#include <chrono>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/descriptor_limit.h"
#include "base/hangup_signals.h"
#include "base/log.h"
#include "base/termination_signals.h"
#include "base/thread.h"
#include "config.h"
#include "http/server.h"
#include "service.h"

int main() {
  // Every connection holds a descriptor; raise the limit before the Redis pool and the listener
  // open theirs, so that the server's connection bound is derived from the raised one.
  if (auto raised = base::raiseDescriptorLimit(); !raised) {
    base::logLine(fmt::format("Could not raise the descriptor limit: {}", raised.error()));
  }

  auto service = velquor::NewVelquorService();
  if (!service) base::fatal(fmt::format("Failed to create velquor service: {}", service.error()));

  http::Server server(service.value()->setupRoutes(), service.value()->serverOptions());
  const std::string port = velquor::readPort();

  // SIGHUP reads the reloadable settings again; without any it keeps its default action.
  std::optional<base::HangupSignals> hangups;
  if (service.value()->reloadable()) {
    hangups.emplace([reloading = service.value().get()] { reloading->reload(); });
  }

  // From here on an interrupt or termination request stops the server gracefully, even one that
  // arrives the moment the port opens.
  base::TerminationSignals::subscribe();
  std::thread serving = base::startThreadWithoutSignals([&server, port] {
    base::logLine(fmt::format("Velquor Service starting on port {}", port));
    if (auto listening = server.listen(":" + port); !listening) {
      base::fatal(fmt::format("Server failed to start: {}", listening.error()));
    }
    if (auto served = server.serve(); !served) {
      base::fatal(fmt::format("Server failed to start: {}", served.error()));
    }
  });

  base::TerminationSignals::waitForFirst();
  base::logLine("Shutting down server...");

  if (auto stopped = server.shutdown(std::chrono::seconds(30)); !stopped) {
    base::fatal(fmt::format("Server forced to shutdown: {}", stopped.error()));
  }
  serving.join();
  base::logLine("Server exited");
  return 0;
}
