/*
 * Pure decisions over a peer table that the caller passes in, with the time as an argument where
 * one is needed. Admission only reads the table, a merge changes one record, and the sweep changes
 * or erases entries while noting what it did for the caller to pass on. Listing and ranking return
 * pointers into the table rather than copies, so their results are good only while those records
 * stay in place.
 */
#include "registry/table_rules.h"

#include <algorithm>

#include "base/clock.h"

namespace velquor {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kTimeoutNanos = 300 * kNanosPerSecond;
constexpr int64_t kRemovalNanos = 1800 * kNanosPerSecond;

// Uptime 99 with latency 500 scores 9400 and ranks above uptime 50 with latency 1, which scores
// 4999.
double score(const Peer& peer) { return peer.Uptime * 100 - static_cast<double>(peer.Latency); }

}  // namespace

bool admits(const PeerTable& peers, const std::string& id, int64_t maxPeers) {
  // The size is cast to signed so that a negative limit is below every size; compared as unsigned,
  // -5 would become a huge limit and let everyone in.
  if (static_cast<int64_t>(peers.size()) < maxPeers) return true;
  auto known = peers.find(id);
  return known != peers.end() && known->second.Connected;
}

void mergeUpdate(Peer& known, const Peer& update, const base::Instant& now) {
  known.Address = update.Address;
  known.Port = update.Port;
  known.LastSeen = now;
  known.Connected = update.Connected;
  if (!update.Version.empty()) known.Version = update.Version;
  if (update.Latency > 0) known.Latency = update.Latency;
  if (update.Uptime > 0) known.Uptime = update.Uptime;
  // From here on the update's values are taken even when false, zero or unset, so an update that
  // omits them resets them.
  known.IsValidator = update.IsValidator;
  known.Stake = update.Stake;
  known.SubnetIDs = update.SubnetIDs;
}

SweepOutcome sweepTable(PeerTable& peers, const base::Instant& now) {
  SweepOutcome outcome;
  for (auto entry = peers.begin(); entry != peers.end();) {
    const TableRecord& record = entry->second;
    const int64_t elapsed = base::elapsedNanos(record.LastSeen, now);
    if (record.Connected) {
      const bool timedOut = elapsed > kTimeoutNanos;
      if (timedOut) outcome.timedOut.push_back(record.ID);
      peers.update(entry, [&](Peer& peer) {
        peer.ConnectionAge = elapsed / kNanosPerSecond;
        if (timedOut) peer.Connected = false;
      });
    }
    // Tested after the time-out step, so a connected peer silent for over 1800 s lands in both
    // lists. The id and JSON are taken before erase() invalidates the entry.
    if (elapsed > kRemovalNanos) {
      outcome.removed.push_back(entry->first);
      outcome.removedRecords.push_back(entry->second.json);
      entry = peers.erase(entry);
    } else {
      ++entry;
    }
  }
  return outcome;
}

std::vector<const TableRecord*> listedPeers(const PeerTable& peers, bool connectedOnly,
                                            bool validatorsOnly) {
  std::vector<const TableRecord*> kept;
  kept.reserve(peers.size());
  for (const auto& [id, peer] : peers) {
    if ((!connectedOnly || peer.Connected) && (!validatorsOnly || peer.IsValidator)) {
      kept.push_back(&peer);
    }
  }
  // The sort is not stable: peers of equal ConnectionAge come in no fixed order.
  std::sort(kept.begin(), kept.end(),
            [](const TableRecord* a, const TableRecord* b) {
              return a->ConnectionAge > b->ConnectionAge;
            });
  return kept;
}

std::vector<const TableRecord*> bestPeers(const PeerTable& peers, int64_t count,
                                          const std::function<bool(const Peer&)>& keep) {
  if (count <= 0) return {};
  std::vector<std::pair<double, const TableRecord*>> ranked;
  ranked.reserve(peers.size());
  for (const auto& [id, peer] : peers) {
    if (peer.Connected && (!keep || keep(peer))) ranked.emplace_back(score(peer), &peer);
  }
  std::sort(ranked.begin(), ranked.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  // The count is positive here, so the cast keeps its value; a count of 10 with three ranked peers
  // takes 3.
  const size_t taken = std::min<size_t>(ranked.size(), static_cast<uint64_t>(count));
  std::vector<const TableRecord*> best;
  best.reserve(taken);
  for (size_t i = 0; i < taken; ++i) best.push_back(ranked[i].second);
  return best;
}

}  // namespace velquor
