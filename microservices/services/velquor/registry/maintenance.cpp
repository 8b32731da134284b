// The maintenance sweep: ages connected peers, marks peers disconnected after five minutes without
// news and drops them after thirty, from the table and from Redis.

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "base/log.h"
#include "base/ticker.h"
#include "service.h"
#include "store/peer_key.h"

namespace velquor {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kTimeoutNanos = 300 * kNanosPerSecond;
constexpr int64_t kRemovalNanos = 1800 * kNanosPerSecond;

}  // namespace

void VelquorService::peerMaintenance() {
  base::Ticker ticker(periods_.maintenance);
  for (;;) {
    ticker.wait();
    sweepOnce();
  }
}

void VelquorService::sweepOnce() {
  std::unique_lock lock(mu);
  const base::Instant now = clock_.now();

  for (auto entry = peers.begin(); entry != peers.end();) {
    Peer& peer = entry->second;
    const int64_t elapsed = base::elapsedNanos(peer.LastSeen, now);
    const bool stale = elapsed > kRemovalNanos;

    if (peer.Connected) peer.ConnectionAge = elapsed / kNanosPerSecond;

    if (peer.Connected && elapsed > kTimeoutNanos) {
      base::logLine(fmt::format("Peer {} timed out, marking as disconnected", peer.ID));
      peer.Connected = false;
      metrics.ConnectionErrors->inc();
      // The stored copy would still say connected, and lookups read Redis first.
      if (!stale) (void)redis->del(peerKey(peer.ID));
    }

    if (stale) {
      (void)redis->del(peerKey(peer.ID));
      base::logLine(fmt::format("Removed stale peer: {}", peer.ID));
      entry = peers.erase(entry);
    } else {
      ++entry;
    }
  }
}

}  // namespace velquor
