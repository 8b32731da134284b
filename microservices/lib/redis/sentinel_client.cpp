/*
 * Dials and watcher announcements both pass a candidate address through confirmPrimary and then
 * notePrimary. The latter compares it with the recorded primary under primaryMutex_; a change
 * raises the generation, retires older connections and tells the observers. Each connection
 * openPrimary returns carries the generation it was confirmed under, which is what retirement goes
 * by.
 */
#include "redis/sentinel_client.h"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "base/log_value.h"
#include "redis/command.h"
#include "redis/reply_bounds.h"
#include "redis/url_option_text.h"

namespace redis {
namespace {

std::shared_ptr<const TlsContext> tlsFor(const Options& options) {
  return options.transport == Transport::tls ? std::make_shared<TlsContext>() : nullptr;
}

}  // namespace

SentinelClient::SentinelClient(Options options, NodeClient::ThreadStarter startThread)
    : options_(withReplyCounter(std::move(options))),
      settings_(effectiveSettings(options_)),
      tls_(tlsFor(options_)),
      sentinels_(options_, tls_.get()),
      node_(options_, std::move(startThread), tls_,
            NodeRoute{.open = [this] { return openPrimary(); }, .closeOnReadOnly = true}) {
  try {
    // Created in the body, once the other members exist, because its callback reaches node_, the
    // sentinels and the observers.
    watcher_ = std::make_unique<SentinelWatcher>(
        sentinels_,
        [this](const std::optional<std::string>& announced) { followAnnouncement(announced); });
  } catch (const std::exception& e) {
    // Without the watcher a switch is still found by the next dial; only slower.
    startFailureLog_.report(fmt::format("redis: cannot start the sentinel watcher: {}", e.what()));
  }
}

SentinelClient::~SentinelClient() { watcher_.reset(); }

base::Result<std::unique_ptr<Connection>, Failure> SentinelClient::confirmPrimary(
    const std::string& address) {
  Options primary = options_;
  primary.address = address;
  primary.host = hostOfAddress(address);
  auto socket = Socket::open(primary, settings_.dialTimeout, tls_.get());
  if (!socket) return base::Unexpected{std::move(socket).error()};
  auto connection = std::make_unique<Connection>(std::move(socket).value(), options_);
  if (auto greeted = connection->handshake(); !greeted) {
    return base::Unexpected{std::move(greeted).error()};
  }
  std::string role;
  appendCommand(role, {"role"});
  auto reply = connection->roundTrip(role, kRoleBound);
  if (!reply) return base::Unexpected{std::move(reply).error()};
  if (reply->type != Reply::Type::array || reply->elements.empty() ||
      reply->elements[0].str != "master") {
    // A reply without elements, such as an error, shows as "?".
    std::string seen = reply->elements.empty() ? "?" : reply->elements[0].str;
    return base::Unexpected{
        Failure{FailureKind::dial, fmt::format("redis: primary {} is not a primary (role {})",
                                               quote(options_.masterName), seen)}};
  }
  return connection;
}

base::Result<std::unique_ptr<Connection>, Failure> SentinelClient::openPrimary() {
  auto found = sentinels_.findPrimary(
      [this](const std::string& address) { return confirmPrimary(address); });
  if (!found) return base::Unexpected{std::move(found).error()};
  const uint64_t generation = notePrimary(found->address);
  // Another thread may have noted a different primary since notePrimary released its lock. If this
  // address got generation 2 and the counter now reads 3, the connection is dropped with a dial
  // failure, which isRetryable accepts.
  if (generation != generation_.load()) {
    return base::Unexpected{
        Failure{FailureKind::dial, "redis: the primary moved while connecting"}};
  }
  found->connection->setGeneration(generation);
  return std::move(found->connection);
}

void SentinelClient::followAnnouncement(const std::optional<std::string>& announced) {
  if (announced) {
    // The connection serves only as proof and is dropped here; commands dial their own through
    // openPrimary.
    if (auto confirmed = confirmPrimary(*announced)) {
      notePrimary(*announced);
      return;
    }
  }
  // Nothing announced, or an announcement that does not hold up: the sentinels are asked.
  (void)openPrimary();
}

uint64_t SentinelClient::notePrimary(const std::string& address) {
  // Held until the switch is complete: a thread that finds the new primary meanwhile waits here
  // before it connects, so nothing reaches the new primary before the observers were told.
  std::lock_guard lock(primaryMutex_);
  if (primary_ == address) return generation_.load();
  std::string old = std::exchange(primary_, address);
  if (old.empty()) return generation_.load();  // the first answer
  // The first switch turns 1 into 2, and retireBefore(2) then covers connections tagged 1. Raising
  // the counter first makes a dial still heading for the old primary fail its check in
  // openPrimary.
  uint64_t generation = generation_.fetch_add(1) + 1;
  // Commands failing on the old primary opened the breaker; the new one deserves fresh attempts.
  node_.retireBefore(generation);
  {
    std::lock_guard observers(observersMutex_);
    // Observers run with primaryMutex_ and observersMutex_ held, neither of them recursive: an
    // observer that calls primary(), dialPrimary() or onPrimarySwitch() on this thread would
    // deadlock.
    for (const auto& [id, observer] : observers_) observer();
  }
  // Counted after the observers return, so whoever sees switches() grow knows they have been told.
  switches_.fetch_add(1);
  switchLog_.report(fmt::format("redis: primary {} moved from {} to {}", quote(options_.masterName),
                                base::logValue(old), base::logValue(address)));
  return generation;
}

std::string SentinelClient::primary() const {
  std::lock_guard lock(primaryMutex_);
  return primary_;
}

std::unique_ptr<Client::SwitchSubscription> SentinelClient::onPrimarySwitch(
    std::function<void()> onSwitch) {
  std::lock_guard lock(observersMutex_);
  uint64_t id = ++nextObserver_;
  observers_.emplace(id, std::move(onSwitch));
  // Erasing takes the mutex that notePrimary holds while calling observers, so afterwards this one
  // is neither running nor called again. The captured `this` means it must run while the client is
  // alive.
  return std::make_unique<SwitchSubscription>([this, id] {
    std::lock_guard unsubscribe(observersMutex_);
    observers_.erase(id);
  });
}

ClientStats SentinelClient::stats() const {
  ClientStats stats = node_.stats();
  stats.primarySwitches = static_cast<uint64_t>(switches_.load());
  return stats;
}

}  // namespace redis
