#pragma once
// Client: the service's link to Redis, built from Options: one server, the primary that a set of
// sentinels names (Topology::sentinel), or a cluster (Topology::cluster: every command is handed to
// a ClusterClient, which routes it by its key to the node serving it, see cluster_client.h).
// Creating it opens nothing (on Sentinel it starts the watcher thread, which connects to a sentinel
// in the background);
// each command (or pipeline of commands) borrows a pooled connection (opening and greeting one when
// none is idle), is retried on passing failures with a growing random pause, and gives back either
// the reply or the description of the failure (never containing the password). While connection
// attempts keep failing, commands fail at once and one background thread re-dials once a period
// until the server answers again. Where the options ask for it (a cluster's nodes), consecutive
// time-outs open the same breaker: commands then fail at once, pooled connections included, and the
// re-dial must also greet the server (a stopped server accepts connections but answers nothing);
// any answer from the server closes it again. No resource failure (memory, descriptors, threads) ends the
// process or leaves the pool or the breaker miscounted: a re-dial thread that cannot be started is
// tried again by a later command (at most once a re-dial period), counted and logged at most once a
// second.
// On Sentinel, every new connection asks the sentinels for the primary (see Sentinels) and
// confirms it before anything else: the address a sentinel names must be a host name or an IP
// address with a port in range, and the server there must answer ROLE as a primary; otherwise
// the next sentinel is asked. A background thread (SentinelWatcher) follows "+switch-master",
// whose announced primary is confirmed the same way (or, failing that, asked for). Only a
// confirmed primary can be switched to: when the primary moves, the client switches at once:
// connections to the old primary are closed (idle ones now, leased ones when given back), the
// dial breaker is closed again, and every switch observer is told. A connection that answers
// READONLY is closed too, so the retry dials the primary anew. Commands in flight on the old
// primary fail or complete there; their retries go to the new one.
// Each reply is read within the bound of its command (see reply_bounds.h; a GET's value within
// options.maxValueBytes): a reply past it fails the command and closes its connection, and is
// counted (stats()).
// Thread-safe: one client serves every thread of the process.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "base/throttled_log.h"
#include "base/thread.h"
#include "redis/failure.h"
#include "redis/options.h"
#include "redis/pipeline.h"
#include "redis/pool.h"
#include "redis/reply.h"
#include "redis/sentinel_watcher.h"
#include "redis/sentinels.h"
#include "redis/socket.h"

namespace redis {

class ClusterClient;

// What the client has done since it started, for metrics. Plain value type.
struct ClientStats {
  uint64_t movedFollowed = 0;      // cluster: commands sent on after MOVED
  uint64_t askFollowed = 0;        // cluster: commands sent on after ASK
  uint64_t mapReloads = 0;         // cluster: slot map reloads that succeeded
  uint64_t mapReloadFailures = 0;  // cluster: slot map reloads that failed
  uint64_t primarySwitches = 0;    // Sentinel: switches to a new primary
  uint64_t repliesRefused = 0;     // replies refused for passing their bound, on any connection
};

class Client {
 public:
  // Starts a background thread running the function it is given.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;

  // `startThread` defaults to a thread that never receives the termination signals; tests pass
  // one that fails. With TLS, `tls` is the TLS context to share (a cluster's nodes share one);
  // without it the client makes its own.
  explicit Client(Options options, ThreadStarter startThread = base::startThreadWithoutSignals,
                  std::shared_ptr<const TlsContext> tls = nullptr);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  base::Status ping();
  // An expiry that is not positive stores the value without one.
  base::Status set(std::string_view key, std::string_view value, std::chrono::seconds expiry);
  // nullopt: no such key.
  base::Result<std::optional<std::string>> get(std::string_view key);
  base::Status del(std::string_view key);
  base::Status publish(std::string_view channel, std::string_view message);
  // Any command; an error reply is given as an error with the server's text.
  base::Result<Reply> command(std::vector<std::string> args);

  // Sends `commands` (each an array of bulk strings, the name in lower case) in order on one pooled
  // connection, in batches of at most 512 commands or about 1 MiB written in one piece, and gives
  // one result per command, in order: its reply, or its error. An error reply is that command's
  // error and does not stop the others (nor is such a command retried, which would break the
  // order). After a connection fault every command without a reply yet is sent again, in the
  // original order, on another connection; each command is attempted at most max_retries + 1
  // times (a failed connection attempt counts for the next command to send), with the usual
  // pauses, and a final failure (dial or pool time-out, open breaker, protocol fault) stops at
  // once. Commands still without a reply then get the last failure as their error. An empty
  // command gets an error without being sent.
  std::vector<base::Result<Reply>> pipeline(const std::vector<std::vector<std::string>>& commands);

  // Opens and greets a connection to the server that takes writes (on Sentinel: the current
  // primary, found through the sentinels and checked with ROLE), outside the pool and the dial
  // breaker. For links of their own, such as the invalidation listener's.
  base::Result<std::unique_ptr<Connection>, Failure> dialPrimary();

  // Calls `onSwitch` after each switch of primary, on the thread that noticed it, until the
  // returned handle is destroyed (which waits for a call in progress). Never called in the
  // one-server topology.
  class SwitchSubscription {
   public:
    SwitchSubscription(Client* client, uint64_t id) : client_(client), id_(id) {}
    ~SwitchSubscription();
    SwitchSubscription(const SwitchSubscription&) = delete;
    SwitchSubscription& operator=(const SwitchSubscription&) = delete;

   private:
    Client* client_;
    uint64_t id_;
  };
  std::unique_ptr<SwitchSubscription> onPrimarySwitch(std::function<void()> onSwitch);

  // Runs `visit` with the client of every primary, one after another, and stops at the first
  // failure: this client itself on one server and on Sentinel, each node's client on a cluster
  // (for commands that must reach every key, such as SCAN).
  base::Status forEachPrimary(const std::function<base::Status(Client&)>& visit);

  const Options& options() const { return options_; }
  // On a cluster: the cluster client every command goes through (its redirect counts); else null.
  const ClusterClient* cluster() const { return cluster_.get(); }
  // Sentinel: the primary's "host:port" as last found; empty before the first and on one server.
  std::string primary() const;
  // Sentinel: switches of primary since the start.
  int64_t switches() const { return switches_.load(); }
  // Failed connection attempts since the last successful background re-dial.
  int failedDials() const { return failedDials_.load(); }
  // Consecutive time-outs since the server last answered (or the re-dial after them succeeded).
  int timeouts() const { return timeouts_.load(); }
  // Whether the breaker is open: commands fail at once (failed connection attempts reached the pool
  // size, or time-outs Options::timeoutsToOpenBreaker).
  bool breakerOpen() const { return failedDials_.load() >= settings_.poolSize || openedByTimeouts(); }
  // Background re-dial threads that could not be started.
  int64_t redialStartFailures() const { return redialStartFailures_.load(); }
  // The counts for metrics, read now (on a cluster, those of its nodes included).
  ClientStats stats() const;
  // Checks made by the background re-dial, each whether the server is back.
  int64_t redialProbes() const { return redialProbes_.load(); }

 private:
  base::Result<Reply> run(const std::string& encoded, const ReplyBound& bound);
  // One exchange on a pooled connection.
  base::Result<Reply, Failure> attempt(const std::string& encoded, const ReplyBound& bound);
  // Batches of `pipeline` on one pooled connection until it is finished or a failure.
  base::Result<void, Failure> attempt(Pipeline& pipeline);
  base::Result<std::unique_ptr<Connection>, Failure> dial();
  // Greets the one server.
  base::Result<std::unique_ptr<Connection>, Failure> greet(std::unique_ptr<Socket> socket);
  // Sentinel: the primary that the first sentinel whose answer holds up names, confirmed; the
  // switch to it, when it is new, is complete before it is given back.
  base::Result<std::unique_ptr<Connection>, Failure> openPrimary();
  // Sentinel: a greeted connection to `address`, which ROLE says is a primary.
  base::Result<std::unique_ptr<Connection>, Failure> confirmPrimary(const std::string& address);
  // Sentinel: what the watcher heard: an announced primary to confirm, or nothing (ask for it).
  void followAnnouncement(const std::optional<std::string>& announced);
  // The primary as just confirmed; a new one is a switch. Its generation.
  uint64_t notePrimary(const std::string& address);
  // Whether a connection that failed this way may still be used.
  bool keepsConnection(const Failure& failure) const;
  // Whether time-outs hold the breaker open.
  bool openedByTimeouts() const;
  // The open breaker's failure while time-outs hold it open (the re-dial started if need be).
  std::optional<Failure> openAfterTimeouts();
  // Counts a time-out of an attempt (`failure`), or clears the count when the server answered
  // (null, or an error reply).
  void noteTimeouts(const Failure* failure);
  // What the background re-dial checks: that a connection opens; while time-outs hold the breaker
  // open, also that the server greets it.
  base::Result<void, Failure> probe();
  void startRedialLocked();
  void redialLoop();
  Duration nextBackoff(int retry);

  const Options options_;
  const EffectiveSettings settings_;
  std::shared_ptr<const TlsContext> tls_;
  ThreadStarter startThread_;
  Pool pool_;

  std::atomic<int> failedDials_{0};
  std::atomic<int> timeouts_{0};
  std::mutex breakerMutex_;
  std::condition_variable breakerWake_;
  std::string lastDialError_;
  bool redialRunning_ = false;
  bool stopping_ = false;
  std::thread redialThread_;
  Clock::time_point nextRedialStart_{};   // after a failed thread start
  base::ThrottledLog startFailureLog_;
  std::atomic<int64_t> redialStartFailures_{0};
  std::atomic<int64_t> redialProbes_{0};

  std::mutex randomMutex_;
  std::mt19937_64 random_;

  // Sentinel only.
  std::unique_ptr<ClusterClient> cluster_;  // set on a cluster: every command goes through it
  std::unique_ptr<Sentinels> sentinels_;
  mutable std::mutex primaryMutex_;
  std::string primary_;
  std::atomic<uint64_t> generation_{1};
  std::atomic<int64_t> switches_{0};
  base::ThrottledLog switchLog_;
  std::mutex observersMutex_;
  std::map<uint64_t, std::function<void()>> observers_;
  uint64_t nextObserver_ = 0;
  std::unique_ptr<SentinelWatcher> watcher_;  // last: it stops before the state above goes
};

}  // namespace redis
