// The registry operations: add or update, mark removed, look up, list and rank peers. Writers
// change the table under the write side of `mu` and queue the store's write in the same order,
// then wait for that write's first attempt after the lock is released; readers hold the read side
// and take the records' kept encodings (or copies, for the record-valued operations).

#include <mutex>

#include <fmt/format.h>

#include "base/log.h"
#include "base/log_value.h"
#include "registry/peer_json.h"
#include "registry/registry_error.h"
#include "registry/table_rules.h"
#include "service.h"

namespace velquor {

base::Result<Encoding, RegistryError> VelquorService::AddPeer(Peer& peer) {
  Encoding stored;
  uint64_t write = 0;
  {
    std::unique_lock lock(mu);
    if (!admits(peers, peer.ID, maxPeers)) {
      return base::Unexpected{RegistryError::peerLimit(maxPeers)};
    }
    const base::Instant now = clock_.now();
    auto known = peers.find(peer.ID);
    const TableRecord* record = nullptr;
    const bool update = known != peers.end();
    if (update) {
      record = &peers.update(known, [&](Peer& held) { mergeUpdate(held, peer, now); });
    } else {
      peer.LastSeen = now;
      peer.ConnectionAge = 0;
      record = &peers.put(peer);
    }
    changes.append(update ? ChangeKind::updated : ChangeKind::added, record->json);
    // The caller answers with, and Redis keeps, the record as the table now holds it.
    peer = *record;
    stored = record->json;
    write = store.queueSave(peer.ID, stored);
  }
  store.awaitAttempt(write);
  metrics.PeerConnections->withLabelValues({"add", "success"}).inc();
  base::logLine(fmt::format("Added/Updated peer: {} ({}:{})", base::logValue(peer.ID),
                            base::logValue(peer.Address), peer.Port));
  return stored;
}

base::Result<void, RegistryError> VelquorService::RemovePeer(const std::string& id) {
  uint64_t write = 0;
  {
    std::unique_lock lock(mu);
    auto known = peers.find(id);
    if (known == peers.end()) return base::Unexpected{RegistryError::notFound(id)};
    const base::Instant now = clock_.now();
    const TableRecord& marked = peers.update(known, [&](Peer& held) {
      held.Connected = false;
      held.LastSeen = now;
    });
    changes.append(ChangeKind::disconnected, marked.json);
    write = store.queueDelete(id);
  }
  store.awaitAttempt(write);
  metrics.PeerConnections->withLabelValues({"remove", "success"}).inc();
  base::logLine(fmt::format("Removed peer: {}", base::logValue(id)));
  return {};
}

base::Result<Peer, RegistryError> VelquorService::GetPeer(const std::string& id) {
  auto found = GetPeerJson(id);
  if (!found.ok()) return base::Unexpected{std::move(found).error()};
  // The answer is JSON as this service writes it, which always reads back.
  return readPeerWhole(*found.value()).value();
}

base::Result<Encoding, RegistryError> VelquorService::GetPeerJson(const std::string& id) {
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
  if (known == peers.end()) return base::Unexpected{RegistryError::notFound(id)};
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

Encoding VelquorService::keptAnswer(
    size_t slot, int64_t variant, const std::function<std::vector<const TableRecord*>()>& select) {
  return answers_.answer(
      slot, variant, mu, [&] { return KeptAnswers::TableView{peers.version(), peers.jsonBytes()}; },
      [&] {
        const std::vector<const TableRecord*> records = select();
        std::vector<Encoding> encodings;
        encodings.reserve(records.size());
        for (const TableRecord* record : records) encodings.push_back(record->json);
        return encodings;
      });
}

Encoding VelquorService::ListPeersJson(bool connectedOnly, bool validatorsOnly) {
  return keptAnswer(kKeptLists + (connectedOnly ? 2 : 0) + (validatorsOnly ? 1 : 0), 0,
                    [&] { return listedPeers(peers, connectedOnly, validatorsOnly); });
}

Encoding VelquorService::GetBestPeersJson(int64_t count) {
  return keptAnswer(kKeptBest, count, [&] { return bestPeers(peers, count); });
}

}  // namespace velquor
