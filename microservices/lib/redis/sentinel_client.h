#pragma once
// SentinelClient: the Client of the primary that a set of sentinels names. Its commands run on a
// NodeClient (pool, retries, breaker) whose every new connection asks the sentinels for the
// primary (see Sentinels) and confirms it before anything else: the address a sentinel names must
// be a host name or an IP address with a port in range, and the server there must answer ROLE as
// a primary; otherwise the next sentinel is asked. A background thread (SentinelWatcher) follows
// "+switch-master", whose announced primary is confirmed the same way (or, failing that, asked
// for). Only a confirmed primary can be switched to: when the primary moves, the client switches
// at once: connections to the old primary are closed (idle ones now, leased ones when given back),
// the dial breaker is closed again, and every switch observer is told. A connection that answers
// READONLY is closed too, so the retry dials the primary anew. Commands in flight on the old
// primary fail or complete there; their retries go to the new one.
// Thread-safe: one client serves every thread of the process.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/throttled_log.h"
#include "redis/client.h"
#include "redis/node_client.h"
#include "redis/sentinel_watcher.h"
#include "redis/sentinels.h"

namespace redis {

class SentinelClient : public Client {
 public:
  // `options` as parsed from a sentinel URL. `startThread` runs the node client's re-dial.
  explicit SentinelClient(
      Options options, NodeClient::ThreadStarter startThread = base::startThreadWithoutSignals);
  ~SentinelClient() override;
  SentinelClient(const SentinelClient&) = delete;
  SentinelClient& operator=(const SentinelClient&) = delete;

  Status ping() override { return node_.ping(); }
  Status set(std::string_view key, std::string_view value, std::chrono::seconds expiry) override {
    return node_.set(key, value, expiry);
  }
  Result<std::optional<std::string>> get(std::string_view key) override { return node_.get(key); }
  Status del(std::string_view key) override { return node_.del(key); }
  Status publish(std::string_view channel, std::string_view message) override {
    return node_.publish(channel, message);
  }
  Result<Reply> command(std::vector<std::string> args) override {
    return node_.command(std::move(args));
  }
  std::vector<Result<Reply>> pipeline(
      const std::vector<std::vector<std::string>>& commands) override {
    return node_.pipeline(commands);
  }
  // The current primary, found through the sentinels and checked with ROLE.
  base::Result<std::unique_ptr<Connection>, Failure> dialPrimary() override {
    return openPrimary();
  }
  std::unique_ptr<SwitchSubscription> onPrimarySwitch(std::function<void()> onSwitch) override;
  base::Status forEachPrimary(const std::function<base::Status(Client&)>& visit) override {
    return visit(*this);
  }
  const Options& options() const override { return options_; }
  ClientStats stats() const override;

  // The primary's "host:port" as last found; empty before the first.
  std::string primary() const;
  // Switches of primary since the start.
  int64_t switches() const { return switches_.load(); }
  // The client the commands run on, for its breaker's state.
  const NodeClient& node() const { return node_; }

 private:
  // The primary that the first sentinel whose answer holds up names, confirmed; the switch to
  // it, when it is new, is complete before it is given back.
  base::Result<std::unique_ptr<Connection>, Failure> openPrimary();
  // A greeted connection to `address`, which ROLE says is a primary.
  base::Result<std::unique_ptr<Connection>, Failure> confirmPrimary(const std::string& address);
  // What the watcher heard: an announced primary to confirm, or nothing (ask for it).
  void followAnnouncement(const std::optional<std::string>& announced);
  // The primary as just confirmed; a new one is a switch. Its generation.
  uint64_t notePrimary(const std::string& address);

  const Options options_;
  const EffectiveSettings settings_;
  std::shared_ptr<const TlsContext> tls_;
  Sentinels sentinels_;
  mutable std::mutex primaryMutex_;
  std::string primary_;
  std::atomic<uint64_t> generation_{1};
  std::atomic<int64_t> switches_{0};
  base::ThrottledLog switchLog_;
  base::ThrottledLog startFailureLog_;
  std::mutex observersMutex_;
  std::map<uint64_t, std::function<void()>> observers_;
  uint64_t nextObserver_ = 0;
  NodeClient node_;  // after the state its connections are found with: its re-dial uses it
  std::unique_ptr<SentinelWatcher> watcher_;  // last: it stops before the state above goes
};

}  // namespace redis
