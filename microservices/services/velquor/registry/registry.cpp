// The registry operations: add or update, mark removed, look up, list and rank peers. Writers hold
// the write side of `mu` for the whole operation, Redis exchange included; readers hold the read side
// and hand out copies.

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "base/log.h"
#include "registry/peer_json.h"
#include "service.h"
#include "store/peer_key.h"

namespace velquor {
namespace {

// An update replaces what the peer reports about itself; a zero latency or uptime and an empty
// version mean "not reported" and keep the known value. NodeID and ConnectionAge stay as they are.
void mergeUpdate(Peer& known, const Peer& update, const base::Instant& now) {
  known.Address = update.Address;
  known.Port = update.Port;
  known.LastSeen = now;
  known.Connected = update.Connected;
  if (!update.Version.empty()) known.Version = update.Version;
  if (update.Latency > 0) known.Latency = update.Latency;
  if (update.Uptime > 0) known.Uptime = update.Uptime;
  known.IsValidator = update.IsValidator;
  known.Stake = update.Stake;
  known.SubnetIDs = update.SubnetIDs;
}

double score(const Peer& peer) { return peer.Uptime * 100 - static_cast<double>(peer.Latency); }

}  // namespace

base::Status VelquorService::AddPeer(Peer& peer) {
  std::unique_lock lock(mu);
  auto known = peers.find(peer.ID);
  if (static_cast<int64_t>(peers.size()) >= maxPeers &&
      (known == peers.end() || !known->second.Connected)) {
    return base::Error{fmt::format("maximum number of peers reached ({})", maxPeers)};
  }

  if (known != peers.end()) {
    mergeUpdate(known->second, peer, clock_.now());
    // The caller answers with, and Redis keeps, the record as the table now holds it.
    peer = known->second;
  } else {
    peer.LastSeen = clock_.now();
    peer.ConnectionAge = 0;
    peers.emplace(peer.ID, peer);
  }

  (void)redis->set(peerKey(peer.ID), peerToJson(peer), kPeerCopyExpiry);
  metrics.PeerConnections->withLabelValues({"add", "success"}).inc();
  base::logLine(fmt::format("Added/Updated peer: {} ({}:{})", peer.ID, peer.Address, peer.Port));
  return {};
}

base::Status VelquorService::RemovePeer(const std::string& id) {
  std::unique_lock lock(mu);
  auto known = peers.find(id);
  if (known == peers.end()) return base::Error{fmt::format("peer {} not found", id)};

  known->second.Connected = false;
  known->second.LastSeen = clock_.now();
  (void)redis->del(peerKey(id));
  metrics.PeerConnections->withLabelValues({"remove", "success"}).inc();
  base::logLine(fmt::format("Removed peer: {}", id));
  return {};
}

base::Result<Peer> VelquorService::GetPeer(const std::string& id) {
  // Redis first, without the lock; any miss, failure or undecodable copy falls back to the table.
  auto stored = redis->get(peerKey(id));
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
  std::vector<const Peer*> kept;
  kept.reserve(peers.size());
  for (const auto& [id, peer] : peers) {
    if ((!connectedOnly || peer.Connected) && (!validatorsOnly || peer.IsValidator)) {
      kept.push_back(&peer);
    }
  }
  std::sort(kept.begin(), kept.end(),
            [](const Peer* a, const Peer* b) { return a->ConnectionAge > b->ConnectionAge; });

  std::vector<Peer> copies;
  copies.reserve(kept.size());
  for (const Peer* peer : kept) copies.push_back(*peer);
  return copies;
}

std::vector<Peer> VelquorService::GetBestPeers(int64_t count) {
  // A negative count has no meaning and gives an empty list, as a count of 0 does.
  if (count <= 0) return {};

  std::shared_lock lock(mu);
  std::vector<std::pair<double, const Peer*>> ranked;
  ranked.reserve(peers.size());
  for (const auto& [id, peer] : peers) {
    if (peer.Connected) ranked.emplace_back(score(peer), &peer);
  }
  std::sort(ranked.begin(), ranked.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });

  const size_t taken = std::min<size_t>(ranked.size(), static_cast<uint64_t>(count));
  std::vector<Peer> best;
  best.reserve(taken);
  for (size_t i = 0; i < taken; ++i) best.push_back(*ranked[i].second);
  return best;
}

}  // namespace velquor
