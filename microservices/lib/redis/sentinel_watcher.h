#pragma once
// SentinelWatcher: follows the primary's moves as the sentinels announce them. One background
// thread holds a connection to the first answering sentinel, subscribed to "+switch-master", and
// calls onPrimary(address) with the new "host:port" whenever the watched primary switches (an
// announcement whose host or port does not hold up, see host_port.h, calls onPrimary(nullopt)
// instead). Each time it (re)subscribes it also calls onPrimary(nullopt), so that the primary is
// asked for and a switch announced while it was not listening is not missed. A sentinel that
// closes the link, stays silent past a PING or sends a message past its bound is left for the
// next; reconnection pauses 50 ms, doubling to 1 s. Failures are counted and logged (texts
// escaped) at most once a second.
// Thread-safe. onPrimary runs on the watcher's thread, never after the destructor has returned.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "base/throttled_log.h"
#include "redis/sentinels.h"

namespace redis {

class SentinelWatcher {
 public:
  // An announced address, still to be confirmed; nullopt: the primary is to be asked for.
  using OnPrimary = std::function<void(const std::optional<std::string>& address)>;

  // Starts the thread; throws std::system_error when it cannot be started.
  SentinelWatcher(Sentinels& sentinels, OnPrimary onPrimary);
  // Stops and joins the thread (within about 100 ms, or when a connection attempt in progress ends).
  ~SentinelWatcher();
  SentinelWatcher(const SentinelWatcher&) = delete;
  SentinelWatcher& operator=(const SentinelWatcher&) = delete;

  // Links to a sentinel lost and failed attempts to make one, since the start.
  uint64_t failures() const { return failures_.load(); }
  // Whether the thread is subscribed right now.
  bool subscribed() const { return subscribed_.load(); }

 private:
  void run(std::stop_token stop);
  // Reads announcements until the link fails (the failure) or a stop is requested (success).
  base::Result<void, Failure> listen(std::stop_token stop, Connection& connection);

  Sentinels& sentinels_;
  const OnPrimary onPrimary_;
  std::atomic<uint64_t> failures_{0};
  std::atomic<bool> subscribed_{false};
  base::ThrottledLog failureLog_;
  std::jthread thread_;  // last: it stops before the state above goes
};

}  // namespace redis
