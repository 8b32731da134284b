/*
 * Fills the peer table from the copies found by a scan bounded by the registry's peer limit; a
 * failed scan is logged and leaves the table untouched.
 */
#include "jobs/warm_restart.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/log_value.h"

namespace velquor {

void restorePeers(PeerRegistry& registry, const ScanStoredPeers& scan) {
  auto stored = scan(registry.maxPeers());
  if (!stored) {
    base::logLine(fmt::format("Could not restore peers from Redis: {}",
                              base::logValue(stored.error(), base::kLogTextLimit)));
    return;
  }
  if (!stored->stoppedBy.empty()) {
    base::logLine(fmt::format("Restore stopped scanning Redis after {} pages (bound: {}); "
                              "the peers found so far are restored",
                              stored->pages, stored->stoppedBy));
  }
  // Passed without a move, because the log line below still takes its count from this vector.
  registry.restore(stored->peers);
  base::logLine(fmt::format("Restored {} peers from Redis ({} skipped)", stored->peers.size(),
                            stored->undecodable + stored->leftOut));
}

}  // namespace velquor
