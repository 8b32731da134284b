/*
 * Runs the registry's sweep, then reports its outcome to the error counter and the log.
 */
#include "jobs/sweep.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/log_value.h"

namespace velquor {

void sweepOnce(PeerRegistry& registry, prom::Counter& connectionErrors) {
  const SweepOutcome outcome = registry.sweep();
  // A peer timed out and dropped in the same pass still counts: 20 peers silent for 1801 s add 20.
  if (!outcome.timedOut.empty()) {
    connectionErrors.add(static_cast<double>(outcome.timedOut.size()));
  }
  for (const std::string& id : outcome.timedOut) {
    base::logLine(fmt::format("Peer {} timed out, marking as disconnected", base::logValue(id)));
  }
  for (const std::string& id : outcome.removed) {
    base::logLine(fmt::format("Removed stale peer: {}", base::logValue(id)));
  }
}

}  // namespace velquor
