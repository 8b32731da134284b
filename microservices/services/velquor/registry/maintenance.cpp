// The maintenance sweep: ages connected peers, marks peers disconnected after five minutes without
// news and drops them after thirty. The table is changed and the store's deletions queued under
// the lock; counting and logging follow after it is released.

#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "base/log.h"
#include "base/log_value.h"
#include "base/ticker.h"
#include "registry/table_rules.h"
#include "service.h"

namespace velquor {

void VelquorService::peerMaintenance(std::stop_token stop) {
  base::Ticker ticker(periods_.maintenance);
  while (ticker.wait(stop)) sweepOnce();
}

SweepOutcome VelquorService::applySweep() {
  std::unique_lock lock(mu);
  SweepOutcome outcome = sweepTable(peers, clock_.now());
  appendSweep(changes, peers, outcome);
  // A timed-out peer's stored copy would still say connected, and lookups read the store first.
  std::unordered_set<std::string_view> deleted;
  for (const auto* ids : {&outcome.timedOut, &outcome.removed}) {
    for (const std::string& id : *ids) {
      if (deleted.insert(id).second) (void)store.queueDelete(id);
    }
  }
  return outcome;
}

void VelquorService::sweepOnce() {
  const SweepOutcome outcome = applySweep();
  store.flush();
  if (!outcome.timedOut.empty()) {
    metrics.ConnectionErrors->add(static_cast<double>(outcome.timedOut.size()));
  }
  for (const std::string& id : outcome.timedOut) {
    base::logLine(fmt::format("Peer {} timed out, marking as disconnected", base::logValue(id)));
  }
  for (const std::string& id : outcome.removed) {
    base::logLine(fmt::format("Removed stale peer: {}", base::logValue(id)));
  }
}

}  // namespace velquor
