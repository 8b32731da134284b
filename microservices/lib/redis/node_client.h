#pragma once
// NodeClient: the Client of one server. Each command (or pipeline of commands) borrows a pooled
// connection (opening and greeting one when none is idle), is retried on passing failures with a
// growing random pause, and gives back either the reply or the failure (its description never
// containing the password). While connection attempts keep failing, commands fail at once and one
// background thread re-dials once a period until the server answers again. Where the options ask
// for it (a cluster's nodes), consecutive time-outs open the same breaker: commands then fail at
// once, pooled connections included, and the re-dial must also greet the server (a stopped server
// accepts connections but answers nothing); any answer from the server closes it again. No
// resource failure (memory, descriptors, threads) ends the process or leaves the pool or the
// breaker miscounted: a re-dial thread that cannot be started is tried again by a later command
// (at most once a re-dial period), counted and logged at most once a second.
// A NodeRoute tells it how to reach its server when that is more than dialling the address of its
// options: a SentinelClient finds and confirms the primary first, and retires the connections to
// an old primary (retireBefore).
// Thread-safe: one client serves every thread of the process.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "base/thread.h"
#include "base/throttled_log.h"
#include "redis/client.h"
#include "redis/failure.h"
#include "redis/options.h"
#include "redis/pipeline.h"
#include "redis/pool.h"
#include "redis/reply.h"
#include "redis/reply_bounds.h"
#include "redis/socket.h"

namespace redis {

// How a NodeClient reaches a server that is not simply the address of its options.
struct NodeRoute {
  // Opens and greets a connection to the server: for the pool, the re-dial's check and
  // dialPrimary().
  std::function<base::Result<std::unique_ptr<Connection>, Failure>()> open;
  // A connection that a command finds READONLY reached a replica: it is closed, so that the
  // retry dials the server anew.
  bool closeOnReadOnly = false;
};

class NodeClient : public Client {
 public:
  // Starts a background thread running the function it is given.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;

  // `startThread` defaults to a thread that never receives the termination signals; tests pass
  // one that fails. With TLS, `tls` is the TLS context to share (a cluster's nodes share one);
  // without it the client makes its own. Without a `route`, the server is options.address.
  explicit NodeClient(Options options, ThreadStarter startThread = base::startThreadWithoutSignals,
                      std::shared_ptr<const TlsContext> tls = nullptr, NodeRoute route = {});
  ~NodeClient() override;
  NodeClient(const NodeClient&) = delete;
  NodeClient& operator=(const NodeClient&) = delete;

  Status ping() override;
  Status set(std::string_view key, std::string_view value, std::chrono::seconds expiry) override;
  Result<std::optional<std::string>> get(std::string_view key) override;
  Status del(std::string_view key) override;
  Status publish(std::string_view channel, std::string_view message) override;
  Result<Reply> command(std::vector<std::string> args) override;
  // The commands go in order on one pooled connection, in batches of at most 512 commands or
  // about 1 MiB written in one piece. An error reply is not retried (which would break the
  // order). After a connection fault every command without a reply yet is sent again, in the
  // original order, on another connection; each command is attempted at most max_retries + 1
  // times (a failed connection attempt counts for the next command to send), with the usual
  // pauses, and a final failure (dial or pool time-out, open breaker, protocol fault) stops at
  // once. Commands still without a reply then get the last failure.
  std::vector<Result<Reply>> pipeline(
      const std::vector<std::vector<std::string>>& commands) override;
  base::Result<std::unique_ptr<Connection>, Failure> dialPrimary() override;
  base::Status forEachPrimary(const std::function<base::Status(Client&)>& visit) override;
  const Options& options() const override { return options_; }
  ClientStats stats() const override;

  // The server moved (generation `generation` is the new one): connections of earlier
  // generations are closed (idle ones now, leased ones when given back), and the dial breaker is
  // closed again, so that the new server gets fresh attempts.
  void retireBefore(uint64_t generation);

  // Failed connection attempts since the last successful background re-dial.
  int failedDials() const { return failedDials_.load(); }
  // Consecutive time-outs since the server last answered (or the re-dial after them succeeded).
  int timeouts() const { return timeouts_.load(); }
  // Whether the breaker is open: commands fail at once (failed connection attempts reached the
  // pool size, or time-outs Options::timeoutsToOpenBreaker).
  bool breakerOpen() const {
    return failedDials_.load() >= settings_.poolSize || openedByTimeouts();
  }
  // Background re-dial threads that could not be started.
  int64_t redialStartFailures() const { return redialStartFailures_.load(); }
  // Checks made by the background re-dial, each whether the server is back.
  int64_t redialProbes() const { return redialProbes_.load(); }

 private:
  Result<Reply> run(const std::string& encoded, const ReplyBound& bound);
  // A pooled connection for one attempt: the open breaker's failure at once, else the pool's
  // answer (a failure to lease one noted as an attempt's failure).
  base::Result<Pool::Lease, Failure> leaseForAttempt();
  // One exchange on a pooled connection.
  Result<Reply> attempt(const std::string& encoded, const ReplyBound& bound);
  // Batches of `pipeline` on one pooled connection until it is finished or a failure.
  base::Result<void, Failure> attempt(Pipeline& pipeline);
  // A connection for the pool; failed attempts count towards the breaker.
  base::Result<std::unique_ptr<Connection>, Failure> dial();
  // Greets the server at the other end of `socket`.
  base::Result<std::unique_ptr<Connection>, Failure> greet(std::unique_ptr<Socket> socket);
  // Opens and greets a connection to the server, counting nothing.
  base::Result<std::unique_ptr<Connection>, Failure> open();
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
  // The failure as the caller gets it: the password masked.
  Failure masked(Failure failure) const;

  const Options options_;
  const EffectiveSettings settings_;
  std::shared_ptr<const TlsContext> tls_;
  ThreadStarter startThread_;
  const NodeRoute route_;
  Pool pool_;

  std::atomic<int> failedDials_{0};
  std::atomic<int> timeouts_{0};
  std::mutex breakerMutex_;
  std::condition_variable breakerWake_;
  std::string lastDialError_;
  bool redialRunning_ = false;
  bool stopping_ = false;
  std::thread redialThread_;
  Clock::time_point nextRedialStart_{};  // after a failed thread start
  base::ThrottledLog startFailureLog_;
  std::atomic<int64_t> redialStartFailures_{0};
  std::atomic<int64_t> redialProbes_{0};

  std::mutex randomMutex_;
  std::mt19937_64 random_;
};

// The options with a counter of refused replies, shared by every connection made from them.
Options withReplyCounter(Options options);

}  // namespace redis
