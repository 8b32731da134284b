#pragma once
// ClusterInvalidationListener: keeps a local cache of a Redis Cluster's values exact, as
// InvalidationListener does for one server. A key's invalidations come from the primary that
// serves its slot, so there is one tracking link (an InvalidationListener, RESP3 push or RESP2
// redirect, `CLIENT TRACKING on BCAST PREFIX p`) to each primary of the client's slot map, opened
// through that node's client, at most one per primary and at most
// ClusterTopology::kMaxNodeClients of them. Every link's invalidations and resets reach the same
// callbacks, one at a time.
//
// Which node holds a key is only known from the slot map: when the map changes which primary
// serves a slot (a reload, a MOVED; see ClusterTopology::layoutVersion), a reply may have come from
// a node without a link, and a cached key may now change on a node that is not heard. So:
//   - active() holds only while the links follow the map in use and every link is tracking; a
//     change of the map turns it false at once (it compares versions), before any command is
//     routed by the new map;
//   - the listener's thread notices the change within kPollInterval, calls reset(), opens links to
//     the new primaries and closes those of nodes that left, and once every primary has a link
//     calls reset() again (within start() too) and turns active;
//   - a link that is lost, or not yet tracking, resets the cache as InvalidationListener does, and
//     active() is false until it tracks again.
// The thread also reloads the map when a reload is due (ClusterTopology::refreshIfDue), so that a
// change is noticed even while every lookup is answered from the cache.
// The epoch grows before every reset() call and before active() turns true, so the fill protocol
// of invalidation_listener.h holds as it is.
// Thread-safe; the callbacks never run after the destructor has returned.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "base/throttled_log.h"
#include "redis/cluster_client.h"
#include "redis/invalidation_listener.h"
#include "redis/invalidation_source.h"
#include "redis/node_client.h"

namespace redis {

class ClusterInvalidationListener : public InvalidationSource {
 public:
  // Loads the slot map when there is none and opens a link to each of its primaries. Fails, with
  // an error naming why, when a primary refuses tracking (see InvalidationListener::start) or the
  // thread cannot be started. When the map cannot be read, or a primary cannot be reached, it
  // succeeds with active() false and keeps trying in the background. `client` must outlive the
  // listener.
  static base::Result<std::unique_ptr<ClusterInvalidationListener>> start(
      ClusterClient& client, std::string prefix, InvalidationCallbacks callbacks);
  // Stops and joins the thread, then closes every link.
  ~ClusterInvalidationListener() override;
  ClusterInvalidationListener(const ClusterInvalidationListener&) = delete;
  ClusterInvalidationListener& operator=(const ClusterInvalidationListener&) = delete;

  bool active() const override;
  uint64_t epoch() const override { return epoch_.load(); }
  // Failed attempts to follow the map (unreadable, too many primaries, a node without a client or
  // refusing tracking) and every link's failures, since the start.
  uint64_t failures() const;
  // The addresses of the primaries that have a link now.
  std::vector<std::string> trackedNodes() const;

  // How often the thread looks at the map's version.
  static constexpr Duration kPollInterval = std::chrono::milliseconds(100);

 private:
  // One primary's tracking link; the node's client outlives its listener.
  struct Link {
    std::string address;
    std::shared_ptr<NodeClient> node;
    std::unique_ptr<InvalidationListener> listener;
  };
  static constexpr uint64_t kUntracked = UINT64_MAX;

  ClusterInvalidationListener(ClusterClient& client, std::string prefix,
                              InvalidationCallbacks callbacks);

  // Brings the links in line with the map in use: true when every primary of it has a link (then
  // active() follows the links). A primary that refuses tracking fails with the reason.
  base::Result<bool> follow();
  base::Result<Link> open(const std::string& address);
  void run(std::stop_token stop);
  void resetCache();
  void noteFailure(std::string_view what, std::string_view why);

  ClusterClient& client_;
  const std::string prefix_;
  const InvalidationCallbacks callbacks_;
  InvalidationCallbacks forwarded_;  // what every link calls: into callbacks_, one at a time

  std::mutex callbackMutex_;  // one callback at a time; never held while a link is closed
  mutable std::mutex linksMutex_;  // guards links_; never held while a link is opened or closed
  std::vector<Link> links_;
  // The layout version the links follow, kUntracked while they follow none.
  std::atomic<uint64_t> trackedVersion_{kUntracked};
  std::atomic<uint64_t> epoch_{0};
  std::atomic<uint64_t> failures_{0};  // own, and those of links closed since
  base::ThrottledLog failureLog_;
  std::jthread thread_;
};

}  // namespace redis
