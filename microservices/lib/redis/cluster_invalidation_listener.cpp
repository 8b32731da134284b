/*
 * Keeps one invalidation link to each primary of the cluster, so that a cache filled through the
 * ClusterClient learns of changed keys wherever their slot lives. The first pass of follow() runs
 * inside start(), on the caller's thread; after that run() repeats it on a thread of its own.
 * trackedVersion_ holds the layout version the links were built for, and kUntracked while they are
 * being changed. The links are shared under linksMutex_, and the owner's callbacks run one at a
 * time under callbackMutex_.
 */
#include "redis/cluster_invalidation_listener.h"

#include <algorithm>
#include <condition_variable>

#include <fmt/format.h>

#include "base/log_value.h"
#include "base/thread.h"

namespace redis {
namespace {

using namespace std::chrono_literals;

// The pause after a failed attempt to follow the map, doubling up to the maximum.
constexpr Duration kMinBackoff = 50ms;
constexpr Duration kMaxBackoff = 1s;

}  // namespace

ClusterInvalidationListener::ClusterInvalidationListener(ClusterClient& client, std::string prefix,
                                                         InvalidationCallbacks callbacks)
    : client_(client), prefix_(std::move(prefix)), callbacks_(std::move(callbacks)) {
  forwarded_.invalidated = [this](const std::vector<std::string>& keys) {
    std::lock_guard lock(callbackMutex_);
    if (callbacks_.invalidated) callbacks_.invalidated(keys);
  };
  forwarded_.reset = [this] { resetCache(); };
}

// The thread is joined first, so no follow() can add a link afterwards. The links then end outside
// linksMutex_ but while the members their callbacks use still exist.
ClusterInvalidationListener::~ClusterInvalidationListener() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  std::vector<Link> closing;
  {
    std::lock_guard lock(linksMutex_);
    closing.swap(links_);
  }
}

// Fails only when a link cannot be started or something throws. An unreadable map or too many
// primaries still gives a listener, which stays inactive until a later pass of the thread
// succeeds.
base::Result<std::unique_ptr<ClusterInvalidationListener>> ClusterInvalidationListener::start(
    ClusterClient& client, std::string prefix, InvalidationCallbacks callbacks) {
  try {
    std::unique_ptr<ClusterInvalidationListener> listener(
        new ClusterInvalidationListener(client, std::move(prefix), std::move(callbacks)));
    if (auto followed = listener->follow(); !followed) return base::Error{followed.error()};
    ClusterInvalidationListener* self = listener.get();
    listener->thread_ = base::startStoppableThreadWithoutSignals([self](std::stop_token stop) { self->run(stop); });
    return listener;
  } catch (const std::exception& e) {
    return base::Error{fmt::format("redis: cluster invalidation listener not started: {}", e.what())};
  }
}

// Turns false as soon as the topology has a new layout, before follow() has noticed it. The check
// for no links is needed because all_of is true on an empty range.
bool ClusterInvalidationListener::active() const {
  if (trackedVersion_.load() != client_.topology().layoutVersion()) return false;
  std::lock_guard lock(linksMutex_);
  return !links_.empty() &&
         std::all_of(links_.begin(), links_.end(), [](const Link& link) { return link.listener->active(); });
}

uint64_t ClusterInvalidationListener::failures() const {
  uint64_t total = failures_.load();
  std::lock_guard lock(linksMutex_);
  for (const Link& link : links_) total += link.listener->failures();
  return total;
}

std::vector<std::string> ClusterInvalidationListener::trackedNodes() const {
  std::vector<std::string> nodes;
  std::lock_guard lock(linksMutex_);
  for (const Link& link : links_) nodes.push_back(link.address);
  return nodes;
}

// Gives true when the links match the layout, false for a failure already noted here, and an error
// that the caller must report.
base::Result<bool> ClusterInvalidationListener::follow() {
  ClusterTopology& topology = client_.topology();
  topology.refreshIfDue();
  const uint64_t version = topology.layoutVersion();
  // From here on the old version is swapped for kUntracked, so active() is false during the change
  // and repeated attempts do not reset the cache again.
  if (version == trackedVersion_.load()) return true;
  // What was cached under the old map may come from, or change on, a node without a link.
  if (trackedVersion_.exchange(kUntracked) != kUntracked) resetCache();
  // Read after the version, so at least as new as the map that version stands for.
  auto map = topology.current();
  if (!map) {
    noteFailure("slot map not read", map.error());
    return false;
  }
  const std::vector<std::string> primaries = (*map)->primaries();
  if (primaries.size() > ClusterTopology::kMaxNodeClients) {
    noteFailure("not every primary tracked",
                fmt::format("{} primaries, at most {} links", primaries.size(), ClusterTopology::kMaxNodeClients));
    return false;
  }

  // The links of nodes that left go; those of primaries that stay are kept.
  std::vector<Link> closing;
  std::vector<std::string> linked;
  {
    std::lock_guard lock(linksMutex_);
    auto left = std::stable_partition(links_.begin(), links_.end(), [&](const Link& link) {
      return std::find(primaries.begin(), primaries.end(), link.address) != primaries.end();
    });
    std::move(left, links_.end(), std::back_inserter(closing));
    links_.erase(left, links_.end());
    for (const Link& link : links_) linked.push_back(link.address);
  }
  // Closed links leave their counts behind, since failures() adds up only the links still held.
  for (const Link& link : closing) failures_.fetch_add(link.listener->failures());
  closing.clear();

  bool complete = true;
  for (const std::string& address : primaries) {
    if (std::find(linked.begin(), linked.end(), address) != linked.end()) continue;
    auto node = topology.client(address);
    if (!node) {
      noteFailure("not every primary tracked", fmt::format("no client for node {}", address));
      complete = false;
      continue;
    }
    auto listener = InvalidationListener::start(node->options(), prefix_, forwarded_, node.get());
    // Links made so far stay: if the second of three primaries fails, the next pass keeps the
    // first and starts at the second.
    if (!listener) return base::Error{fmt::format("{} (node {})", listener.error(), address)};
    std::lock_guard lock(linksMutex_);
    links_.push_back(Link{address, std::move(node), std::move(listener).value()});
  }
  if (!complete) return false;
  // Nothing was filled while inactive but the replies of lookups that began before: gone too.
  resetCache();
  // Stored last, so active() cannot be true before the cache is emptied. If the layout changed
  // meanwhile, this older version does not match and the next pass follows again.
  trackedVersion_.store(version);
  return true;
}

void ClusterInvalidationListener::run(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  Duration backoff = kMinBackoff;
  while (!stop.stop_requested()) {
    bool following = false;
    try {
      auto followed = follow();
      if (!followed) {
        noteFailure("tracking not established", followed.error());
      } else {
        following = *followed;
      }
    } catch (const std::exception& e) {
      noteFailure("tracking not established", e.what());
    }
    // Repeated failures pause 50, 100, 200, 400, 800 and then 1000 ms; one success starts again at
    // 50.
    Duration pause = following ? kPollInterval : backoff;
    backoff = following ? kMinBackoff : std::min(backoff * 2, kMaxBackoff);
    std::unique_lock lock(mutex);
    // The condition is never true, so the wait ends only by timeout or a stop request.
    wake.wait_for(lock, stop, pause, [] { return false; });
  }
}

void ClusterInvalidationListener::resetCache() {
  epoch_.fetch_add(1);
  std::lock_guard lock(callbackMutex_);
  if (callbacks_.reset) callbacks_.reset();
}

void ClusterInvalidationListener::noteFailure(std::string_view what, std::string_view why) {
  failures_.fetch_add(1);
  failureLog_.report(fmt::format("redis: cluster invalidation listener: {}: {}", what,
                                 base::logValue(why, base::kLogTextLimit)));
}

}  // namespace redis
