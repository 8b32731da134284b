#pragma once
// Client: the service's link to one Redis server, built from Options. Creating it opens nothing;
// each command (or pipeline of commands) borrows a pooled connection (opening and greeting one when
// none is idle), is retried on passing failures with a growing random pause, and gives back either
// the reply or the description of the failure (never containing the password). While connection
// attempts keep failing, commands fail at once and one background thread re-dials once a period
// until the server answers again. No resource failure (memory, descriptors, threads) ends the
// process or leaves the pool or the breaker miscounted: a re-dial thread that cannot be started is
// tried again by a later command (at most once a re-dial period), counted and logged at most once a
// second.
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
#include "base/throttled_log.h"
#include "base/thread.h"
#include "redis/failure.h"
#include "redis/options.h"
#include "redis/pipeline.h"
#include "redis/pool.h"
#include "redis/reply.h"
#include "redis/socket.h"

namespace redis {

class Client {
 public:
  // Starts a background thread running the function it is given.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;

  // `startThread` defaults to a thread that never receives the termination signals; tests pass
  // one that fails.
  explicit Client(Options options, ThreadStarter startThread = base::startThreadWithoutSignals);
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

  const Options& options() const { return options_; }
  // Failed connection attempts since the last successful background re-dial.
  int failedDials() const { return failedDials_.load(); }
  // Background re-dial threads that could not be started.
  int64_t redialStartFailures() const { return redialStartFailures_.load(); }

 private:
  base::Result<Reply> run(const std::string& encoded);
  // One exchange on a pooled connection.
  std::optional<Failure> attempt(const std::string& encoded, Reply& reply);
  // Batches of `pipeline` on one pooled connection until it is finished or a failure.
  std::optional<Failure> attempt(Pipeline& pipeline);
  std::optional<Failure> dial(std::unique_ptr<Connection>& out);
  std::optional<Failure> openSocket(std::unique_ptr<Socket>& out);
  void startRedialLocked();
  void redialLoop();
  Duration nextBackoff(int retry);

  const Options options_;
  const EffectiveSettings settings_;
  std::unique_ptr<TlsContext> tls_;
  ThreadStarter startThread_;
  Pool pool_;

  std::atomic<int> failedDials_{0};
  std::mutex breakerMutex_;
  std::condition_variable breakerWake_;
  std::string lastDialError_;
  bool redialRunning_ = false;
  bool stopping_ = false;
  std::thread redialThread_;
  Clock::time_point nextRedialStart_{};   // after a failed thread start
  base::ThrottledLog startFailureLog_;
  std::atomic<int64_t> redialStartFailures_{0};

  std::mutex randomMutex_;
  std::mt19937_64 random_;
};

}  // namespace redis
