// The registry operations: add or update, mark removed, look up, list and rank peers. Writers
// change the table under the write side of `mu` and queue the store's write in the same order,
// then wait for that write's first attempt after the lock is released; readers hold the read side
// and take the records' kept encodings (or copies, for the record-valued operations).

#include <mutex>

#include <fmt/format.h>

#include "base/log.h"
#include "base/log_value.h"
#include "registry/peer_json.h"
#include "registry/table_rules.h"
#include "service.h"

namespace velquor {

base::Status VelquorService::AddPeer(Peer& peer, Encoding* encoded) {
  uint64_t write = 0;
  {
    std::unique_lock lock(mu);
    if (!admits(peers, peer.ID, maxPeers)) {
      return base::Error{fmt::format("maximum number of peers reached ({})", maxPeers)};
    }
    const base::Instant now = clock_.now();
    auto known = peers.find(peer.ID);
    const TableRecord* record = nullptr;
    if (known != peers.end()) {
      record = &peers.update(known, [&](Peer& held) { mergeUpdate(held, peer, now); });
    } else {
      peer.LastSeen = now;
      peer.ConnectionAge = 0;
      record = &peers.put(peer);
    }
    // The caller answers with, and Redis keeps, the record as the table now holds it.
    peer = *record;
    if (encoded != nullptr) *encoded = record->json;
    write = store.queueSave(peer.ID, record->json);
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
    const base::Instant now = clock_.now();
    peers.update(known, [&](Peer& held) {
      held.Connected = false;
      held.LastSeen = now;
    });
    write = store.queueDelete(id);
  }
  store.awaitAttempt(write);
  metrics.PeerConnections->withLabelValues({"remove", "success"}).inc();
  base::logLine(fmt::format("Removed peer: {}", base::logValue(id)));
  return {};
}

base::Result<Peer> VelquorService::GetPeer(const std::string& id) {
  auto found = GetPeerJson(id);
  if (!found.ok()) return base::Error{found.error()};
  return readPeerWhole(*found.value());
}

base::Result<Encoding> VelquorService::GetPeerJson(const std::string& id) {
  // The stored copy first, without the lock; a miss, a failure, an undecodable copy or one known
  // to be stale falls back to the table.
  PeerStore::Lookup stored = store.lookup(id);
  auto count = [&](const char* source) {
    store.metrics().Lookups->withLabelValues({source}).inc();
  };
  if (stored.answer) {
    count(stored.source == PeerStore::Source::cache ? "cache" : "store");
    return stored.answer;
  }
  std::shared_lock lock(mu);
  auto known = peers.find(id);
  if (known == peers.end()) return base::Error{fmt::format("peer {} not found", id)};
  count("table");
  return known->second.json;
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

namespace {

std::string joinArray(const std::vector<Encoding>& encodings) {
  size_t size = 2 + encodings.size();
  for (const Encoding& encoding : encodings) size += encoding->size();
  std::string json;
  json.reserve(size);
  json.push_back('[');
  for (size_t i = 0; i < encodings.size(); ++i) {
    if (i != 0) json.push_back(',');
    json.append(*encodings[i]);
  }
  json.push_back(']');
  return json;
}

std::vector<Encoding> encodingsOf(const std::vector<const TableRecord*>& records) {
  std::vector<Encoding> encodings;
  encodings.reserve(records.size());
  for (const TableRecord* record : records) encodings.push_back(record->json);
  return encodings;
}

}  // namespace

std::string VelquorService::ListPeersJson(bool connectedOnly, bool validatorsOnly) {
  std::vector<Encoding> encodings;
  {
    std::shared_lock lock(mu);
    encodings = encodingsOf(listedPeers(peers, connectedOnly, validatorsOnly));
  }
  return joinArray(encodings);
}

std::string VelquorService::GetBestPeersJson(int64_t count) {
  std::vector<Encoding> encodings;
  {
    std::shared_lock lock(mu);
    encodings = encodingsOf(bestPeers(peers, count));
  }
  return joinArray(encodings);
}

}  // namespace velquor
