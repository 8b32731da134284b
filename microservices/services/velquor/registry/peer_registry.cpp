// The registry operations, in the order of the header. Writers change the table under the write
// side of `mu` and queue the store's write in the same order, then wait for that write's first
// attempt (or ask to be told of it) after the lock is released; readers hold the read side and
// take the records' kept encodings (or copies, for the record-valued operations).

#include "registry/peer_registry.h"

#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "base/log.h"
#include "base/log_value.h"
#include "registry/peer_json.h"
#include "registry/record_array.h"

namespace velquor {

PeerRegistry::PeerRegistry(StorePort& store, int64_t maxPeers, RegistryCounters counters,
                           RegistryFormats formats, const base::Clock& clock)
    : store_(store),
      maxPeers_(maxPeers),
      counters_(std::move(counters)),
      clock_(clock),
      peers(std::move(formats.announcement)),
      changes_(std::move(formats.change)) {}

namespace {

// What an add or a removal reports once its write had its first attempt.
void reportDone(const std::shared_ptr<prom::CounterVec>& connections, const char* type,
                const std::string& line) {
  connections->withLabelValues({type, "success"}).inc();
  base::logLine(line);
}

}  // namespace

base::Result<PeerRegistry::Staged, RegistryError> PeerRegistry::stageAdd(Peer& peer) {
  std::unique_lock lock(mu);
  if (!admits(peers, peer.ID, maxPeers_)) {
    return base::Unexpected{RegistryError::peerLimit(maxPeers_)};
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
  changes_.append(update ? ChangeKind::updated : ChangeKind::added, record->json);
  // The caller answers with, and the store keeps, the record as the table now holds it.
  peer = *record;
  Staged staged{.stored = record->json,
                .write = store_.queueSave(peer.ID, record->json),
                .line = fmt::format("Added/Updated peer: {} ({}:{})", base::logValue(peer.ID),
                                    base::logValue(peer.Address), peer.Port)};
  lock.unlock();
  changes_.publish();  // the watchers are woken without the table lock
  return staged;
}

base::Result<PeerRegistry::Staged, RegistryError> PeerRegistry::stageRemove(const std::string& id) {
  std::unique_lock lock(mu);
  auto known = peers.find(id);
  if (known == peers.end()) return base::Unexpected{RegistryError::notFound(id)};
  const base::Instant now = clock_.now();
  const TableRecord& marked = peers.update(known, [&](Peer& held) {
    held.Connected = false;
    held.LastSeen = now;
  });
  changes_.append(ChangeKind::disconnected, marked.json);
  Staged staged{.stored = nullptr,
                .write = store_.queueDelete(id),
                .line = fmt::format("Removed peer: {}", base::logValue(id))};
  lock.unlock();
  changes_.publish();
  return staged;
}

base::Result<Encoding, RegistryError> PeerRegistry::AddPeer(Peer& peer) {
  auto staged = stageAdd(peer);
  if (!staged.ok()) return base::Unexpected{std::move(staged).error()};
  store_.awaitAttempt(staged->write);
  reportDone(counters_.connections, "add", staged->line);
  return staged->stored;
}

base::Result<void, RegistryError> PeerRegistry::RemovePeer(const std::string& id) {
  auto staged = stageRemove(id);
  if (!staged.ok()) return base::Unexpected{std::move(staged).error()};
  store_.awaitAttempt(staged->write);
  reportDone(counters_.connections, "remove", staged->line);
  return {};
}

void PeerRegistry::AddPeerThen(Peer peer, AddDone done) {
  auto staged = stageAdd(peer);
  if (!staged.ok()) return done(base::Unexpected{std::move(staged).error()});
  store_.whenAttempted(staged->write, [connections = counters_.connections,
                                       staged = std::move(staged).value(),
                                       done = std::move(done)] {
    reportDone(connections, "add", staged.line);
    done(staged.stored);
  });
}

void PeerRegistry::RemovePeerThen(const std::string& id, RemoveDone done) {
  auto staged = stageRemove(id);
  if (!staged.ok()) return done(base::Unexpected{std::move(staged).error()});
  store_.whenAttempted(staged->write, [connections = counters_.connections,
                                       line = std::move(staged->line), done = std::move(done)] {
    reportDone(connections, "remove", line);
    done(base::Result<void, RegistryError>{});
  });
}

base::Result<Peer, RegistryError> PeerRegistry::GetPeer(const std::string& id) {
  auto found = GetPeerJson(id);
  if (!found.ok()) return base::Unexpected{std::move(found).error()};
  // The answer is JSON as this service writes it, which always reads back.
  return readPeerWhole(*found.value()).value();
}

base::Result<Encoding, RegistryError> PeerRegistry::GetPeerJson(const std::string& id) {
  // The stored copy first, without the lock; a miss, a failure, an undecodable copy or one known
  // to be stale falls back to the table. A copy that reads as the table's record is answered (and
  // cached) as the table's own encoding, not as a second copy of the same bytes.
  auto sameAsTable = [this, &id](std::string_view answer) -> Encoding {
    std::shared_lock lock(mu);
    auto known = peers.find(id);
    if (known == peers.end() || *known->second.json != answer) return nullptr;
    return known->second.json;
  };
  if (Encoding stored = store_.lookup(id, sameAsTable)) return stored;
  return tableLookup(id);
}

std::optional<base::Result<Encoding, RegistryError>> PeerRegistry::GetPeerJsonAtHand(
    const std::string& id) {
  auto atHand = store_.lookupAtHand(id);
  if (!atHand) return std::nullopt;
  if (*atHand) return *atHand;
  return tableLookup(id);
}

base::Result<Encoding, RegistryError> PeerRegistry::tableLookup(const std::string& id) {
  std::shared_lock lock(mu);
  auto known = peers.find(id);
  if (known == peers.end()) return base::Unexpected{RegistryError::notFound(id)};
  counters_.lookups->withLabelValues({"table"}).inc();
  return known->second.json;
}

std::vector<Peer> PeerRegistry::ListPeers(bool connectedOnly, bool validatorsOnly) {
  std::shared_lock lock(mu);
  std::vector<Peer> copies;
  for (const Peer* peer : listedPeers(peers, connectedOnly, validatorsOnly)) {
    copies.push_back(*peer);
  }
  return copies;
}

std::vector<Peer> PeerRegistry::GetBestPeers(int64_t count) {
  std::shared_lock lock(mu);
  std::vector<Peer> best;
  for (const Peer* peer : bestPeers(peers, count)) best.push_back(*peer);
  return best;
}

Encoding PeerRegistry::keptAnswer(size_t slot, int64_t variant,
                                  const std::function<std::vector<const TableRecord*>()>& select) {
  return answers_.answer(
      slot, variant, [&] { return std::shared_lock(mu); },
      [&] { return KeptAnswers::TableView{peers.version(), peers.jsonBytes()}; },
      [&] {
        const std::vector<const TableRecord*> records = select();
        std::vector<Encoding> encodings;
        encodings.reserve(records.size());
        for (const TableRecord* record : records) encodings.push_back(record->json);
        return encodings;
      });
}

Encoding PeerRegistry::ListPeersJson(bool connectedOnly, bool validatorsOnly) {
  return keptAnswer(kKeptLists + (connectedOnly ? 2 : 0) + (validatorsOnly ? 1 : 0), 0,
                    [&] { return listedPeers(peers, connectedOnly, validatorsOnly); });
}

Encoding PeerRegistry::GetBestPeersJson(int64_t count) {
  return keptAnswer(kKeptBest, count, [&] { return bestPeers(peers, count); });
}

Encoding PeerRegistry::joinedAnswer(
    const std::function<std::vector<const TableRecord*>()>& select) {
  std::vector<Encoding> encodings;
  {
    std::shared_lock lock(mu);
    for (const TableRecord* record : select()) encodings.push_back(record->json);
  }
  return std::make_shared<const std::string>(recordArray(encodings, "\n"));
}

Encoding PeerRegistry::subnetPeersJson(std::string_view subnet, bool connectedOnly,
                                       bool validatorsOnly) {
  return joinedAnswer(
      [&] { return keepSubnet(listedPeers(peers, connectedOnly, validatorsOnly), subnet); });
}

Encoding PeerRegistry::subnetBestPeersJson(std::string_view subnet, int64_t count) {
  return joinedAnswer([&] {
    return bestPeers(peers, count, [&](const Peer& peer) { return inSubnet(peer, subnet); });
  });
}

SubnetCounts PeerRegistry::subnetCounts() const {
  std::shared_lock lock(mu);
  return countSubnets(peers);
}

PeerCounts PeerRegistry::countPeers(const std::function<void(const Peer&)>& eachConnected,
                                    SubnetCounts* subnets) const {
  std::shared_lock lock(mu);
  // The table keeps its counts: only a caller that wants the connected records visits them.
  const PeerCounts counts{.total = static_cast<int64_t>(peers.size()),
                          .connected = static_cast<int64_t>(peers.connectedCount()),
                          .validators = static_cast<int64_t>(peers.validatorCount())};
  if (eachConnected) {
    for (const auto& [id, peer] : peers) {
      if (peer.Connected) eachConnected(peer);
    }
  }
  if (subnets != nullptr) *subnets = countSubnets(peers);
  return counts;
}

std::vector<Encoding> PeerRegistry::announcementEntries() const {
  std::vector<Encoding> entries;
  std::shared_lock lock(mu);
  for (const TableRecord* record : listedPeers(peers, true, false)) {
    entries.push_back(record->announcement);
  }
  return entries;
}

SweepOutcome PeerRegistry::sweep() {
  SweepOutcome outcome;
  {
    std::unique_lock lock(mu);
    outcome = sweepTable(peers, clock_.now());
    appendSweep(changes_, peers, outcome);
    // A timed-out peer's stored copy would still say connected, and lookups read the store first.
    std::unordered_set<std::string_view> deleted;
    for (const auto* ids : {&outcome.timedOut, &outcome.removed}) {
      for (const std::string& id : *ids) {
        if (deleted.insert(id).second) (void)store_.queueDelete(id);
      }
    }
  }
  changes_.publish();
  store_.flush();
  return outcome;
}

void PeerRegistry::restore(const std::vector<Peer>& stored) {
  std::unique_lock lock(mu);
  for (const Peer& peer : stored) peers.put(peer);
}

uint64_t PeerRegistry::snapshot(std::vector<Encoding>& records) const {
  std::shared_lock lock(mu);
  for (const TableRecord* record : listedPeers(peers, false, false)) {
    records.push_back(record->json);
  }
  return changes_.lastId();
}

std::optional<TableRecord> PeerRegistry::record(const std::string& id) const {
  std::shared_lock lock(mu);
  auto known = peers.find(id);
  if (known == peers.end()) return std::nullopt;
  return known->second;
}

std::vector<TableRecord> PeerRegistry::records() const {
  std::shared_lock lock(mu);
  std::vector<TableRecord> copies;
  copies.reserve(peers.size());
  for (const auto& [id, record] : peers) copies.push_back(record);
  return copies;
}

uint64_t PeerRegistry::jsonBytes() const {
  std::shared_lock lock(mu);
  return peers.jsonBytes();
}

}  // namespace velquor
