/*
 * Keeps this process's view of a cluster: an immutable slot map that readers copy by pointer, and
 * one client for each node address in use. A reload asks candidate nodes one after another, keeps
 * the layout with the fewest uncovered slots and publishes it, while MOVED and ASK redirections
 * patch a copy of the current map between reloads. Locks nest in one direction: refreshMutex_ is
 * taken before updateMutex_ or clientsMutex_, and mapMutex_ is innermost. Network reads run under
 * refreshMutex_ alone, so redirections and client lookups go on during a slow reload.
 */
#include "redis/cluster_topology.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "base/log_value.h"
#include "redis/cluster_slot.h"
#include "redis/command.h"
#include "redis/connection.h"
#include "redis/deadline.h"
#include "redis/reply_bounds.h"
#include "redis/socket.h"

namespace redis {
namespace {

int64_t nowNanos() { return Clock::now().time_since_epoch().count(); }

// A negative span counts as zero, so the moment it gives is due at once.
int64_t after(Duration span) { return deadlineAfter(span < Duration::zero() ? Duration::zero() : span).time_since_epoch().count(); }

// The host part of "host:port" or "[v6]:port", without brackets.
std::string hostOf(const std::string& address) {
  // "[::1]:7000" has its bracket at index 4, so 3 characters from index 1 give "::1".
  if (address.starts_with('[')) {
    size_t close = address.find(']');
    return address.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return address.substr(0, address.rfind(':'));
}

// Whether a slot is served by another node (or served or not) in `next` than in `previous`.
bool ownersDiffer(const SlotMap* previous, const SlotMap& next) {
  if (previous == nullptr || previous->owner.size() != next.owner.size()) return true;
  // Owners are indexes into `nodes`, comparable directly only when both lists are equal. Otherwise
  // addresses are compared: owner 0 in {a, b} and owner 1 in {b, a} are the same node, and a mere
  // reordering must not count as a change.
  if (previous->nodes == next.nodes) return previous->owner != next.owner;
  for (size_t slot = 0; slot < next.owner.size(); ++slot) {
    const std::string* before = previous->ownerOf(static_cast<int>(slot));
    const std::string* now = next.ownerOf(static_cast<int>(slot));
    if ((before == nullptr) != (now == nullptr) || (before != nullptr && *before != *now)) return true;
  }
  return false;
}

}  // namespace

// tls_ is built from options_, not from the parameter, which has been moved from by then; this
// relies on options_ being declared first.
ClusterTopology::ClusterTopology(Options options, ClusterTiming timing)
    : options_(std::move(options)),
      timing_(timing),
      tls_(options_.transport == Transport::tls ? std::make_shared<TlsContext>() : nullptr) {}

std::shared_ptr<const ClusterTopology::NodeMap> ClusterTopology::snapshot() const {
  std::lock_guard lock(mapMutex_);
  return map_;
}

void ClusterTopology::publish(std::shared_ptr<const NodeMap> map) {
  // Called under updateMutex_, so the map compared with is the one replaced.
  if (ownersDiffer(snapshot().get(), *map)) layoutVersion_.fetch_add(1);
  std::lock_guard lock(mapMutex_);
  map_ = std::move(map);
}

base::Result<std::shared_ptr<const ClusterTopology::NodeMap>> ClusterTopology::current() {
  if (auto map = snapshot()) return map;
  std::lock_guard lock(refreshMutex_);
  // Looked at again because another thread may have loaded the map while this one waited for the
  // lock.
  if (auto map = snapshot()) return map;
  // With no map and the servers down, each command would otherwise dial every candidate in turn;
  // within the gap they share the last error.
  if (!lastError_.empty() && nowNanos() < earliest_.load()) return base::Error{lastError_};
  if (auto status = refreshLocked(); !status) return base::Error{status.error()};
  return snapshot();
}

void ClusterTopology::refreshIfDue() {
  auto due = [this] {
    const int64_t now = nowNanos();
    return now >= nextPeriodic_.load() || (refreshWanted_.load() && now >= earliest_.load());
  };
  if (!due()) return;
  // Whoever finds a reload running goes on with the old map. The second due() catches a reload
  // that ended between the first check and the lock.
  std::unique_lock lock(refreshMutex_, std::try_to_lock);
  if (!lock || !due()) return;
  (void)refreshLocked();
}

base::Status ClusterTopology::refresh() {
  std::lock_guard lock(refreshMutex_);
  return refreshLocked();
}

base::Status ClusterTopology::refreshLocked() {
  refreshWanted_.store(false);  // a request made while this reload runs stays for the next one
  std::vector<std::string> candidates;
  auto consider = [&](const std::string& address) {
    // Duplicates are skipped, so a seed that also answered last is asked once. The empty
    // answeredLast_ before the first success is skipped too.
    if (!address.empty() && std::find(candidates.begin(), candidates.end(), address) == candidates.end()) {
      candidates.push_back(address);
    }
  };
  consider(answeredLast_);
  for (const std::string& seed : options_.seeds) consider(seed);
  if (auto map = snapshot()) {
    // A few of them: a map may name thousands of nodes, each worth a dial time-out.
    const size_t limit = candidates.size() + kMaxMapCandidates;
    for (const std::string& node : map->primaries()) {
      if (candidates.size() >= limit) break;
      consider(node);
    }
  }
  // A node that failed lately (a stopped one times out) would hold this reload up: asked last.
  auto failing = [&](const std::string& address) {
    std::lock_guard lock(clientsMutex_);
    auto found = clients_.find(address);
    return found != clients_.end() &&
           (found->second->failedDials() > 0 || found->second->timeouts() > 0);
  };
  // Stable, so the preference order holds within both groups: last, seed1 (failing), seed2 becomes
  // last, seed2, seed1. A node without a client counts as not failing.
  std::stable_partition(candidates.begin(), candidates.end(),
                        [&](const std::string& address) { return !failing(address); });

  std::optional<SlotLayout> best;
  std::string bestAddress;
  std::string lastFault = "no seed nodes";
  for (const std::string& address : candidates) {
    auto layout = fetchLayout(address);
    if (!layout) {
      lastFault = fmt::format("{}: {}", address, layout.error());
      continue;
    }
    // A node that knows of no served slot is treated as a failed answer, so it cannot replace a
    // usable map with an empty one.
    if (layout->primaries.empty()) {
      lastFault = fmt::format("{}: no slot is served", address);
      continue;
    }
    // On a tie the earlier candidate wins. If the first leaves 100 slots uncovered and the second
    // none, the second replaces it and the search ends.
    if (!best || layout->uncoveredSlots() < best->uncoveredSlots()) {
      best = std::move(layout).value();
      bestAddress = address;
    }
    if (best->uncoveredSlots() == 0) break;
  }
  // Both times run from the end of the reload, whether it worked or not, so slow dials do not use
  // up the gap.
  earliest_.store(after(timing_.refreshGap));
  nextPeriodic_.store(after(timing_.refreshPeriod));
  if (!best) {
    ++refreshFailures_;
    // The flag was cleared at the start; without setting it again the next attempt would wait for
    // the full period instead of the gap.
    refreshWanted_.store(true);
    lastError_ = fmt::format("redis: cluster: cannot read the slot map: {}", lastFault);
    failureLog_.report(base::logValue(lastError_, base::kLogTextLimit));
    return base::Error{lastError_};
  }
  if (best->uncoveredSlots() > 0) refreshWanted_.store(true);  // look again soon
  answeredLast_ = bestAddress;

  auto next = std::make_shared<NodeMap>();
  next->owner = std::move(best->owner);
  next->nodes = std::move(best->primaries);
  {
    // Held for the swap only. A MOVED applied while the layout was being read is overwritten here,
    // but its refresh request is still set and brings another reload.
    std::lock_guard lock(updateMutex_);
    publish(next);
  }
  keepClientsOf(*next);
  ++refreshes_;
  return {};
}

base::Result<SlotLayout> ClusterTopology::fetchLayout(const std::string& address) {
  // The connection below keeps a reference to these options, so they must outlive it.
  Options nodeOptions = options_;
  nodeOptions.topology = Topology::server;
  nodeOptions.address = address;
  nodeOptions.host = hostOf(address);
  const std::string_view secret = options_.hasPassword ? std::string_view(options_.password) : "";
  // These messages end up in lastError_ and in the log, so the password is taken out first.
  auto fault = [&](const Failure& failure) { return base::Error{maskSecret(failure.message, secret)}; };

  auto socket = Socket::open(nodeOptions, effectiveSettings(nodeOptions).dialTimeout, tls_.get());
  if (!socket) return fault(socket.error());
  Connection connection(std::move(socket).value(), nodeOptions);
  if (auto greeted = connection.handshake(); !greeted) return fault(greeted.error());
  std::string encoded;
  appendCommand(encoded, {"cluster", "shards"});
  auto shards = connection.roundTrip(encoded, kSlotMapBound);
  if (shards) return parseClusterShards(*shards, options_.transport == Transport::tls);
  // Only an error reply leads to the older command, and the connection is still usable after one.
  // After a time-out or a broken link a second command would be pointless.
  if (shards.error().kind != FailureKind::server) return fault(shards.error());
  // A server before 7.0 does not know CLUSTER SHARDS.
  encoded.clear();
  appendCommand(encoded, {"cluster", "slots"});
  auto slots = connection.roundTrip(encoded, kSlotMapBound);
  if (!slots) return fault(slots.error());
  return parseClusterSlots(*slots, address);
}

void ClusterTopology::keepClientsOf(const NodeMap& map) {
  // Ended after the lock, once no command uses them.
  std::vector<std::shared_ptr<NodeClient>> dropped;
  std::lock_guard lock(clientsMutex_);
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (std::find(map.nodes.begin(), map.nodes.end(), it->first) == map.nodes.end()) {
      dropped.push_back(std::move(it->second));
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
}

std::shared_ptr<NodeClient> ClusterTopology::client(const std::string& address) {
  std::vector<std::shared_ptr<NodeClient>> dropped;  // declared first: ended after the lock
  // Held from the lookup to the insertion, so two threads asking for the same address get the same
  // client.
  std::lock_guard lock(clientsMutex_);
  if (auto found = clients_.find(address); found != clients_.end()) return found->second;
  if (clients_.size() >= kMaxNodeClients) {
    // Room is made only from nodes that left the map.
    auto map = snapshot();
    for (auto it = clients_.begin(); it != clients_.end();) {
      // With no map loaded, every client counts as unmapped and is dropped.
      const bool mapped = map && std::find(map->nodes.begin(), map->nodes.end(), it->first) != map->nodes.end();
      if (!mapped) {
        dropped.push_back(std::move(it->second));
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
    if (clients_.size() >= kMaxNodeClients) {
      ++clientsRefused_;
      return nullptr;
    }
  }
  auto made = makeClient(address);
  if (!made) return nullptr;
  try {
    clients_.emplace(address, made);
  } catch (const std::exception&) {
    return nullptr;  // out of memory: no client for now
  }
  return made;
}

size_t ClusterTopology::clientCount() const {
  std::lock_guard lock(clientsMutex_);
  return clients_.size();
}

std::shared_ptr<NodeClient> ClusterTopology::makeClient(const std::string& address) const {
  Options nodeOptions = options_;
  nodeOptions.topology = Topology::server;
  nodeOptions.seeds.clear();
  nodeOptions.address = address;
  nodeOptions.host = hostOf(address);
  nodeOptions.timeoutsToOpenBreaker = kTimeoutsToMarkDown;
  try {
    return std::make_shared<NodeClient>(std::move(nodeOptions), base::startThreadWithoutSignals,
                                        tls_);
  } catch (const std::exception&) {
    return nullptr;  // out of memory: the caller keeps the map it has
  }
}

// Call with updateMutex_ held until the copy is published; otherwise two writers could start from
// the same map and one change would be lost.
ClusterTopology::MapWithNode ClusterTopology::withNode(const std::string& address) {
  auto previous = snapshot();
  auto next = previous ? std::make_shared<NodeMap>(*previous) : std::make_shared<NodeMap>();
  // Without a map yet, every slot starts as -1, served by no one, so that moved() has an entry to
  // write to.
  if (next->owner.empty()) next->owner.assign(kClusterSlots, -1);
  for (size_t index = 0; index < next->nodes.size(); ++index) {
    if (next->nodes[index] == address) return {std::move(next), index};
  }
  if (next->nodes.size() >= kMaxNodes) return {};
  // Appended at the end, so the indexes already stored in `owner` keep their meaning.
  next->nodes.push_back(address);
  const size_t index = next->nodes.size() - 1;
  return {std::move(next), index};
}

// `slot` is used as an index without a check here, so it must lie within 0 to kClusterSlots - 1.
void ClusterTopology::moved(int slot, const std::string& address) {
  requestRefresh();
  std::lock_guard lock(updateMutex_);
  if (auto map = snapshot()) {
    const std::string* owner = map->ownerOf(slot);
    // Many commands in flight can get the same MOVED; after the first one the map is right and
    // need not be copied again.
    if (owner != nullptr && *owner == address) return;
  }
  auto [next, index] = withNode(address);
  if (!next) return;  // the reload that was asked for brings the map back in shape
  // With nodes {a, b} and slot 42 moved to a new node c, c gets index 2 and owner[42] becomes 2;
  // other slots keep their owners.
  next->owner[static_cast<size_t>(slot)] = static_cast<int16_t>(index);
  publish(std::move(next));
}

std::shared_ptr<NodeClient> ClusterTopology::node(const std::string& address) {
  auto map = snapshot();
  if (!map || std::find(map->nodes.begin(), map->nodes.end(), address) == map->nodes.end()) {
    std::lock_guard lock(updateMutex_);
    // withNode() searches again under the lock, so a node that another thread has just added is
    // not listed twice.
    auto [next, index] = withNode(address);
    if (!next) return nullptr;
    publish(std::move(next));
  }
  return client(address);
}

}  // namespace redis
