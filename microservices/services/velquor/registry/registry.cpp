// The registry operations: add or update, mark removed, look up, list and rank peers. Writers
// change the table under the write side of `mu` and queue the store's write in the same order,
// then wait for that write's first attempt after the lock is released; readers hold the read side
// and hand out copies.

#include <mutex>

#include <fmt/format.h>

#include "base/log.h"
#include "base/log_value.h"
#include "registry/peer_json.h"
#include "registry/table_rules.h"
#include "service.h"

namespace velquor {

base::Status VelquorService::AddPeer(Peer& peer) {
  uint64_t write = 0;
  {
    std::unique_lock lock(mu);
    if (!admits(peers, peer.ID, maxPeers)) {
      return base::Error{fmt::format("maximum number of peers reached ({})", maxPeers)};
    }
    auto known = peers.find(peer.ID);
    if (known != peers.end()) {
      mergeUpdate(known->second, peer, clock_.now());
      // The caller answers with, and Redis keeps, the record as the table now holds it.
      peer = known->second;
    } else {
      peer.LastSeen = clock_.now();
      peer.ConnectionAge = 0;
      peers.emplace(peer.ID, peer);
    }
    write = store.queueSave(peer);
  }
  store.awaitAttempt(write);
  metrics.PeerConnections->withLabelValues({"add", "success"}).inc();
  base::logLine(fmt::format("Added/Updated peer: {} ({}:{})", base::logValue(peer.ID),
                            base::logValue(peer.Address), peer.Port));
  return {};
}

base::Status VelquorService::RemovePeer(const std::string& id) {
  uint64_t write = 0;
  {
    std::unique_lock lock(mu);
    auto known = peers.find(id);
    if (known == peers.end()) return base::Error{fmt::format("peer {} not found", id)};
    known->second.Connected = false;
    known->second.LastSeen = clock_.now();
    write = store.queueDelete(id);
  }
  store.awaitAttempt(write);
  metrics.PeerConnections->withLabelValues({"remove", "success"}).inc();
  base::logLine(fmt::format("Removed peer: {}", base::logValue(id)));
  return {};
}

base::Result<Peer> VelquorService::GetPeer(const std::string& id) {
  // The stored copy first, without the lock; a miss, a failure, an undecodable copy or one known
  // to be stale falls back to the table.
  auto stored = store.loadCurrent(id);
  if (stored.ok() && stored.value()) {
    auto decoded = readPeerWhole(*stored.value());
    if (decoded.ok()) return std::move(decoded).value();
  }

  std::shared_lock lock(mu);
  auto known = peers.find(id);
  if (known == peers.end()) return base::Error{fmt::format("peer {} not found", id)};
  return known->second;
}

std::vector<Peer> VelquorService::ListPeers(bool connectedOnly, bool validatorsOnly) {
  std::shared_lock lock(mu);
  std::vector<Peer> copies;
  for (const Peer* peer : listedPeers(peers, connectedOnly, validatorsOnly)) {
    copies.push_back(*peer);
  }
  return copies;
}

std::vector<Peer> VelquorService::GetBestPeers(int64_t count) {
  std::shared_lock lock(mu);
  std::vector<Peer> best;
  for (const Peer* peer : bestPeers(peers, count)) best.push_back(*peer);
  return best;
}

}  // namespace velquor
