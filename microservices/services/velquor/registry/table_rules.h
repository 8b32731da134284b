#pragma once
// The peer table's rules, apart from any I/O: who is admitted under the peer limit, how an update
// merges into a known record, what a sweep does to the table, and how peers are listed and ranked.
// PeerRegistry applies them under its lock and queues what the store must learn in the same
// order. Plain functions over the table; the caller holds the lock.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/instant.h"
#include "registry/peer.h"
#include "registry/peer_table.h"

namespace velquor {

// Whether a POST for `id` may go into the table: always for a known, connected peer; otherwise
// only while the table holds fewer than `maxPeers` records.
bool admits(const PeerTable& peers, const std::string& id, int64_t maxPeers);

// Merges an update into a known record. The update replaces what the peer reports about itself;
// a zero latency or uptime and an empty version mean "not reported" and keep the known value.
// NodeID and ConnectionAge stay as they are; LastSeen becomes `now`.
void mergeUpdate(Peer& known, const Peer& update, const base::Instant& now);

// What one sweep did: the peers it marked disconnected after five minutes of silence, and the ids
// it removed after thirty (a peer can be in both). Both lists are in table order.
struct SweepOutcome {
  std::vector<std::string> timedOut;
  std::vector<std::string> removed;
  std::vector<Encoding> removedRecords;  // the last record of each removed peer, as `removed`
};

// Ages every connected peer (ConnectionAge: whole seconds since LastSeen), marks connected peers
// silent for more than five minutes disconnected and removes peers silent for more than thirty.
SweepOutcome sweepTable(PeerTable& peers, const base::Instant& now);

// The peers a list shows, longest connected (largest ConnectionAge) first.
std::vector<const TableRecord*> listedPeers(const PeerTable& peers, bool connectedOnly,
                                            bool validatorsOnly);

// Up to `count` connected peers (only those `keep` accepts, when given), highest score
// (uptime * 100 - latency_ms) first; none for a count of zero or below.
std::vector<const TableRecord*> bestPeers(const PeerTable& peers, int64_t count,
                                          const std::function<bool(const Peer&)>& keep = {});

}  // namespace velquor
