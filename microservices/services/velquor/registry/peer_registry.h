#pragma once
// PeerRegistry: the one owner of the peer table. It holds the records (`peers`), the reader/writer
// lock that guards them (`mu`), the log of the table's changes and the kept answer bodies, and
// nothing outside this class takes the lock. Its methods are the table's operations: add, remove,
// look up, list and rank (with their per-subnet views), the counts for /status and the metrics,
// the entries of the discovery announcement, the sweep and the warm restart.
//
// The table decides, the store follows: writers change the table under the write side of `mu` and
// queue the store's write (StorePort) in the same order, then wait for its first attempt after the
// lock is released (or, with the *Then forms, are told of it). Readers hold the read side only to
// take the records' kept encodings (or copies, for the record-valued operations); answers are
// joined after it is released.
// Thread-safe; no method takes `mu` twice or calls another operation while holding it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "prom/counter_vec.h"
#include "registry/change_log.h"
#include "registry/encoding.h"
#include "registry/kept_answers.h"
#include "registry/peer.h"
#include "registry/peer_table.h"
#include "registry/registry_error.h"
#include "registry/store_port.h"
#include "registry/subnet_view.h"
#include "registry/table_rules.h"

namespace velquor {

// The counters the registry's operations move.
struct RegistryCounters {
  // Successful adds and removals, labels "type" ("add", "remove") and "status" ("success").
  std::shared_ptr<prom::CounterVec> connections;
  // Lookups by where the answer came from (label "source"); the registry counts those the table
  // answers ("table"), the store those it answers itself.
  std::shared_ptr<prom::CounterVec> lookups;
};

// The forms in which the registry keeps what other parts write: each change (for the change
// stream) and each record's discovery announcement entry.
struct RegistryFormats {
  ChangeFormat change;
  RecordFormat announcement;
};

// How many peers the table holds: all of them, the connected ones and the validators.
struct PeerCounts {
  int64_t total = 0;
  int64_t connected = 0;
  int64_t validators = 0;
};

class PeerRegistry {
 public:
  // `store` and `clock` must outlive the registry.
  PeerRegistry(StorePort& store, int64_t maxPeers, RegistryCounters counters,
               RegistryFormats formats, const base::Clock& clock = base::systemClock());

  // Adds a peer or merges an update into the known record, within the peer limit; writes the
  // record through to the store, counts and logs it. Leaves the record as the table now holds it
  // in `peer` and returns its JSON, the text the store keeps.
  base::Result<Encoding, RegistryError> AddPeer(Peer& peer);
  // Marks a known peer disconnected and deletes its stored copy.
  base::Result<void, RegistryError> RemovePeer(const std::string& id);

  // AddPeer and RemovePeer for callers that must not block: the table changes and the store's write
  // is queued at once, and `done` receives the same outcome once the write's first attempt
  // settled, on the thread that settled it (a refusal at once, on the calling thread). The count
  // and the log line come just before `done`, as with the blocking forms; they do not need the
  // registry to outlive the write. `done` must not throw.
  using AddDone = std::function<void(base::Result<Encoding, RegistryError>)>;
  using RemoveDone = std::function<void(base::Result<void, RegistryError>)>;
  void AddPeerThen(Peer peer, AddDone done);
  void RemovePeerThen(const std::string& id, RemoveDone done);
  // The stored copy when the store has a good one, else the table's record.
  base::Result<Peer, RegistryError> GetPeer(const std::string& id);
  // GetPeer's answer as JSON.
  base::Result<Encoding, RegistryError> GetPeerJson(const std::string& id);
  // GetPeerJson's answer when it needs no round trip to the store (StorePort::lookupAtHand);
  // nullopt when only GetPeerJson can give it.
  std::optional<base::Result<Encoding, RegistryError>> GetPeerJsonAtHand(const std::string& id);
  // The listed peers, longest connected first.
  std::vector<Peer> ListPeers(bool connectedOnly, bool validatorsOnly);
  // Up to `count` connected peers, highest score first.
  std::vector<Peer> GetBestPeers(int64_t count);

  // The same lists as answer bodies (a JSON array and a line feed), joined from the records' kept
  // encodings and kept until the table changes, so that requests share one body.
  Encoding ListPeersJson(bool connectedOnly, bool validatorsOnly);
  Encoding GetBestPeersJson(int64_t count);
  // The lists restricted to the peers of `subnet`, built for each request (never kept).
  Encoding subnetPeersJson(std::string_view subnet, bool connectedOnly, bool validatorsOnly);
  Encoding subnetBestPeersJson(std::string_view subnet, int64_t count);
  // The peers of every subnet that some peer lists.
  SubnetCounts subnetCounts() const;

  // The table's counts, for /status and the metrics. `eachConnected`, when given, sees every
  // connected peer under the read lock; `subnets`, when given, receives the subnet counts taken
  // under the same lock.
  PeerCounts countPeers(const std::function<void(const Peer&)>& eachConnected = {},
                        SubnetCounts* subnets = nullptr) const;

  // The discovery announcement's entries of the connected peers, in list order.
  std::vector<Encoding> announcementEntries() const;

  // One maintenance pass: ages the connected peers, marks the silent ones disconnected and drops
  // the stale ones (table_rules.h), logs the changes and queues the deletions of their stored
  // copies, which then go out without anyone waiting for them.
  SweepOutcome sweep();

  // Puts records read back from the store as they are (warm restart): no store write, no change.
  void restore(const std::vector<Peer>& peers);

  // The whole table in list order (the records' own JSON) and the number of the last change it
  // includes, taken together.
  uint64_t snapshot(std::vector<Encoding>& records) const;

  // The table's recent changes, for the change stream.
  ChangeLog& changes() { return changes_; }
  int64_t maxPeers() const { return maxPeers_; }

  // Inspection: a copy of the record of `id` (none when unknown), copies of every record (in table
  // order), and the bytes of their JSON.
  std::optional<TableRecord> record(const std::string& id) const;
  std::vector<TableRecord> records() const;
  uint64_t jsonBytes() const;

 private:
  // A change of the table made, and its store write queued, under the write lock.
  struct Staged {
    Encoding stored;  // the record's JSON (an add's answer)
    uint64_t write = 0;
    std::string line;  // logged once the write had its first attempt
  };
  base::Result<Staged, RegistryError> stageAdd(Peer& peer);
  base::Result<Staged, RegistryError> stageRemove(const std::string& id);
  // The table's answer to a lookup the store does not answer.
  base::Result<Encoding, RegistryError> tableLookup(const std::string& id);

  // The answer bodies kept: the four lists (kKeptLists + connectedOnly * 2 + validatorsOnly) and
  // the last best-peers answer (kKeptBest, the count as its variant).
  static constexpr size_t kKeptLists = 0;
  static constexpr size_t kKeptBest = 4;
  Encoding keptAnswer(size_t slot, int64_t variant,
                      const std::function<std::vector<const TableRecord*>()>& select);
  // The answer body of the records `select` picks, joined after the read lock is released.
  Encoding joinedAnswer(const std::function<std::vector<const TableRecord*>()>& select);

  StorePort& store_;
  const int64_t maxPeers_;
  const RegistryCounters counters_;
  const base::Clock& clock_;

  mutable std::shared_mutex mu;
  PeerTable peers;     // guarded by `mu`
  // Appended under `mu` (write side), in the table's order; published once `mu` is released.
  ChangeLog changes_;
  KeptAnswers answers_{kKeptBest + 1};
};

}  // namespace velquor
