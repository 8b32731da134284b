#pragma once
// InvalidationListener: keeps a local cache of Redis values exact with server-assisted client-side
// caching in broadcasting mode. It holds its own link to the server, apart from any client's pool,
// with tracking on for every key that starts with a prefix (`CLIENT TRACKING on BCAST PREFIX p`),
// and one background thread that reads the invalidations and calls back:
//   - invalidated(keys): those keys were changed, deleted or expired on the server;
//   - reset(): anything may have changed, drop the whole cache. Called when the link is lost
//     (server gone, connection killed, read failure, no answer to a heartbeat PING within the read
//     limit), once tracking is established again after a loss (entries cached meanwhile are not
//     trustworthy), and when the server sends an invalidation with a null key list (a flush).
// On a RESP3 link the invalidations arrive as push messages on the tracking connection itself. On
// a RESP2 link (options.protocol == 2, or a server that refuses HELLO) a second connection
// subscribes to `__redis__:invalidate` and tracking is turned on with `REDIRECT <its id>`; the loss
// of either connection is a loss of the link. After a loss the thread re-dials with a back-off of
// 50 ms doubling to 1 s. Failures are logged at most once a second and counted.
//
// Following a primary: started with a client (`follow`), the listener opens its connections
// through it (on Sentinel: to the current primary) and, whenever the client switches primary,
// turns inactive and calls reset() at once, on the thread that noticed the switch, then drops its
// link and establishes tracking on the new primary (calling reset() again).
//
// Concurrency: the callbacks run one at a time, on the listener's thread (or, for the reset() of
// a switch, the thread that noticed it), never after the destructor has returned; a callback that throws costs the link (then reset() as for a loss).
// active(), epoch() and failures() are atomics, cheap to read from any thread at any time.
//
// Filling the cache without racing the invalidations. The reply to a GET and the invalidation of a
// write made just after that GET travel on different connections, so the invalidation can be
// handled before the reply is inserted. A cache closes both races like this:
//   1. before the GET: e = epoch(); when !active(), do not cache this reply; otherwise record a fill
//      ticket for the key (under the cache's lock);
//   2. invalidated(keys) removes the entries and the tickets of those keys; reset() removes every
//      entry and every ticket;
//   3. after the GET, under the cache's lock: insert only if the ticket is still there, active()
//      and epoch() == e; drop the ticket either way.
// epoch() grows before every reset() call and before active() turns true, and active() turns false
// before the reset() of a loss, so an insert either sees the change or lands before reset() clears.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "base/throttled_log.h"
#include "redis/client.h"
#include "redis/connection.h"
#include "redis/failure.h"
#include "redis/invalidation_source.h"
#include "redis/options.h"
#include "redis/socket.h"

namespace redis {

struct InvalidationCallbacks {
  // Keys that were changed, deleted or expired on the server, each as Redis names it.
  std::function<void(const std::vector<std::string>& keys)> invalidated;
  // Anything may have changed: the tracking link was lost or established again, or the server
  // flushed its data. The cache must drop everything.
  std::function<void()> reset;
};

class InvalidationListener : public InvalidationSource {
 public:
  // Opens the link with connections built from `options` (the client's URL settings: transport,
  // credentials, TLS, database, protocol, time limits) and turns tracking on for keys starting
  // with `prefix` (every key when empty). Fails, with an error naming why, when the server refuses
  // tracking (an older server, CLIENT renamed or not permitted, credentials refused) or the thread
  // cannot be started: the caller can then log one line and run without a cache. When the server
  // cannot be reached, or answers that it is busy (loading), it succeeds with active() false and
  // keeps trying in the background. Establishing within start() calls no callback. With `follow`
  // (which must outlive the listener), connections are opened through that client and the link
  // follows its switches of primary.
  static base::Result<std::unique_ptr<InvalidationListener>> start(const Options& options,
                                                                   std::string prefix,
                                                                   InvalidationCallbacks callbacks,
                                                                   Client* follow = nullptr);
  // Stops and joins the thread (within about 100 ms, or when a dial or handshake in progress ends)
  // and closes the connections.
  ~InvalidationListener() override;
  InvalidationListener(const InvalidationListener&) = delete;
  InvalidationListener& operator=(const InvalidationListener&) = delete;

  // Whether tracking is established right now; while it is not, replies must not be cached.
  bool active() const override { return active_.load(); }
  // Grows before every reset() call (see the header comment): a reply whose GET started in an
  // earlier epoch must not be inserted.
  uint64_t epoch() const override { return epoch_.load(); }
  // Links lost and failed attempts to establish one, since the start.
  uint64_t failures() const { return failures_.load(); }

 private:
  // The open connections. `listening` receives the invalidations; on RESP2 `tracking` is the
  // connection that tracking is on for, redirecting to `listening`.
  struct Link {
    std::unique_ptr<Connection> listening;
    std::unique_ptr<Connection> tracking;
  };

  InvalidationListener(const Options& options, std::string prefix, InvalidationCallbacks callbacks, Client* follow);

  base::Result<Link, Failure> establish();
  base::Result<std::unique_ptr<Connection>, Failure> dial();
  // Reads and dispatches invalidations until the link fails (the failure) or a stop is requested
  // (success).
  base::Result<void, Failure> listen(std::stop_token stop, Link& link);
  // Hands one message of the listening connection to the callbacks; true when it was the
  // answer to a heartbeat PING.
  bool dispatch(const Reply& message);
  void run(std::stop_token stop);
  void resetCache();
  // The primary moved: inactive and reset at once, the link dropped by the thread.
  void followSwitch();
  uint64_t linkGeneration();
  // Tracking is established on a link opened in `generation`: active (after reset() when `reset`),
  // unless a switch came since.
  bool activate(uint64_t generation, bool reset);
  void noteFailure(std::string_view what, std::string_view why);

  const Options options_;  // the connections keep a reference to it
  const std::string prefix_;
  const InvalidationCallbacks callbacks_;
  const EffectiveSettings settings_;
  std::unique_ptr<TlsContext> tls_;
  Client* const follow_;

  std::mutex stateMutex_;      // orders switches against activation; taken before callbackMutex_
  std::mutex callbackMutex_;   // one callback at a time
  uint64_t linkGeneration_ = 0;       // grows at every switch; under stateMutex_
  std::atomic<bool> relink_{false};   // the thread must drop its link
  std::atomic<bool> active_{false};
  std::atomic<uint64_t> epoch_{0};
  std::atomic<uint64_t> failures_{0};
  base::ThrottledLog failureLog_;
  base::ThrottledLog recoveryLog_;

  Link link_;  // owned by the thread once it runs
  std::unique_ptr<Client::SwitchSubscription> switches_;  // before the thread: it ends after it
  std::jthread thread_;
};

}  // namespace redis
