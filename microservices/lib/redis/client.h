#pragma once
// Client: the service's link to Redis, whatever the servers' topology: one server (NodeClient), the
// primary that a set of sentinels names (SentinelClient) or a cluster (ClusterClient). connect()
// makes the one the options name; callers hold it as a Client and never need to know which it is.
// Creating one opens nothing (on Sentinel it starts the watcher thread, which connects to a
// sentinel in the background). Each command is retried on passing failures with a growing random
// pause, and gives back either the reply or the failure: its kind (a time limit passed, the link
// failed, the server refused the command; see failure.h) and its description, which never holds a
// password. Each reply is read within the bound of its command (see reply_bounds.h; a GET's value
// within options.maxValueBytes): a reply past it fails the command, closes its connection and is
// counted (stats()).
// Thread-safe: one client serves every thread of the process.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "redis/connection.h"
#include "redis/failure.h"
#include "redis/options.h"
#include "redis/reply.h"
#include "redis/slot_map.h"

namespace redis {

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
  virtual ~Client() = default;

  virtual Status ping() = 0;
  // An expiry that is not positive stores the value without one.
  virtual Status set(std::string_view key, std::string_view value,
                     std::chrono::seconds expiry) = 0;
  // nullopt: no such key.
  virtual Result<std::optional<std::string>> get(std::string_view key) = 0;
  virtual Status del(std::string_view key) = 0;
  virtual Status publish(std::string_view channel, std::string_view message) = 0;
  // Any command; an error reply is a failure of kind server with the server's text.
  virtual Result<Reply> command(std::vector<std::string> args) = 0;

  // Sends `commands` (each an array of bulk strings, the name in lower case) in order and gives
  // one result per command, in order: its reply, or its failure. An error reply is that command's
  // failure and does not stop the others; an empty command fails without being sent. Commands on
  // the same key reach Redis in the given order.
  virtual std::vector<Result<Reply>> pipeline(
      const std::vector<std::vector<std::string>>& commands) = 0;

  // Opens and greets a connection to the server that takes writes (on Sentinel: the current
  // primary, found through the sentinels and checked with ROLE), outside the pool and the dial
  // breaker. For links of their own, such as the invalidation listener's.
  virtual base::Result<std::unique_ptr<Connection>, Failure> dialPrimary() = 0;

  // While it lives, a call made after each switch of primary; its destructor waits for a call in
  // progress.
  class SwitchSubscription {
   public:
    explicit SwitchSubscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ~SwitchSubscription() {
      if (cancel_) cancel_();
    }
    SwitchSubscription(const SwitchSubscription&) = delete;
    SwitchSubscription& operator=(const SwitchSubscription&) = delete;

   private:
    std::function<void()> cancel_;
  };
  // Calls `onSwitch` after each switch of primary, on the thread that noticed it, until the
  // returned handle is destroyed. Only a Sentinel client ever switches.
  virtual std::unique_ptr<SwitchSubscription> onPrimarySwitch(std::function<void()> onSwitch);

  // Runs `visit` with the client of every primary, one after another, and stops at the first
  // failure: this client itself on one server and on Sentinel, each node's client on a cluster
  // (for commands that must reach every key, such as SCAN).
  virtual base::Status forEachPrimary(const std::function<base::Status(Client&)>& visit) = 0;

  // For callers that group work per primary. Whether keys are spread over several primaries by
  // their hash slot (a cluster); when not, one primary takes every key.
  virtual bool spreadsKeys() const { return false; }
  // The primary of each hash slot as last learnt, without waiting on Redis: null where one
  // primary takes every key, and before a cluster's map is first loaded.
  virtual std::shared_ptr<const SlotMap> slotMap() const { return nullptr; }

  virtual const Options& options() const = 0;
  // The counts for metrics, read now (on a cluster, those of its nodes included).
  virtual ClientStats stats() const = 0;
};

// The client that `options` ask for: by their topology, a NodeClient, a SentinelClient or a
// ClusterClient.
std::unique_ptr<Client> connect(Options options);

}  // namespace redis
