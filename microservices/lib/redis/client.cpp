#include "redis/client.h"

#include <algorithm>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "base/log_value.h"
#include "redis/cluster_client.h"
#include "redis/command.h"
#include "redis/deadline.h"
#include "redis/reply_bounds.h"
#include "redis/retry.h"
#include "redis/url_option_text.h"

namespace redis {
namespace {

PoolConfig poolConfig(const Options& options, const EffectiveSettings& settings) {
  PoolConfig config;
  config.size = settings.poolSize;
  config.waitTimeout = settings.poolTimeout;
  config.fifo = options.poolFifo;
  config.minIdle = options.minIdleConns;
  config.maxIdle = options.maxIdleConns;
  config.maxActive = options.maxActiveConns;
  config.maxIdleTime = options.connMaxIdleTime;
  config.maxLifetime = options.connMaxLifetime;
  return config;
}

base::Error errorOf(const Failure& failure, const Options& options) {
  return base::Error{maskSecret(failure.message, options.hasPassword ? options.password : "")};
}

// The options with a counter of refused replies, shared by every connection made from them.
Options withCounters(Options options) {
  if (!options.refusedReplies) options.refusedReplies = std::make_shared<std::atomic<uint64_t>>(0);
  return options;
}

}  // namespace

Client::Client(Options options, ThreadStarter startThread, std::shared_ptr<const TlsContext> tls)
    : options_(withCounters(std::move(options))),
      settings_(effectiveSettings(options_)),
      // On a cluster only the node clients dial.
      tls_(options_.transport != Transport::tls || options_.topology == Topology::cluster ? nullptr
           : tls                                                                       ? std::move(tls)
                                                                                       : std::make_shared<TlsContext>()),
      startThread_(std::move(startThread)),
      pool_(poolConfig(options_, settings_), [this] { return dial(); }),
      random_(std::random_device{}()) {
  if (options_.topology == Topology::cluster) {
    cluster_ = std::make_unique<ClusterClient>(options_);
    return;
  }
  if (options_.topology != Topology::sentinel) return;
  sentinels_ = std::make_unique<Sentinels>(options_, tls_.get());
  try {
    watcher_ = std::make_unique<SentinelWatcher>(
        *sentinels_, [this](const std::optional<std::string>& announced) { followAnnouncement(announced); });
  } catch (const std::exception& e) {
    // Without the watcher a switch is still found by the next dial; only slower.
    startFailureLog_.report(fmt::format("redis: cannot start the sentinel watcher: {}", e.what()));
  }
}

Client::~Client() {
  watcher_.reset();
  {
    std::lock_guard lock(breakerMutex_);
    stopping_ = true;
  }
  breakerWake_.notify_all();
  if (redialThread_.joinable()) redialThread_.join();
}

base::Result<std::unique_ptr<Connection>, Failure> Client::greet(std::unique_ptr<Socket> socket) {
  auto connection = std::make_unique<Connection>(std::move(socket), options_);
  if (auto greeted = connection->handshake(); !greeted) return base::Unexpected{std::move(greeted).error()};
  connection->setGeneration(generation_.load());
  return connection;
}

base::Result<std::unique_ptr<Connection>, Failure> Client::confirmPrimary(const std::string& address) {
  Options primary = options_;
  primary.address = address;
  primary.host = hostOfAddress(address);
  auto socket = Socket::open(primary, settings_.dialTimeout, tls_.get());
  if (!socket) return base::Unexpected{std::move(socket).error()};
  auto connection = std::make_unique<Connection>(std::move(socket).value(), options_);
  if (auto greeted = connection->handshake(); !greeted) return base::Unexpected{std::move(greeted).error()};
  std::string role;
  appendCommand(role, {"role"});
  auto reply = connection->roundTrip(role, kRoleBound);
  if (!reply) return base::Unexpected{std::move(reply).error()};
  if (reply->type != Reply::Type::array || reply->elements.empty() || reply->elements[0].str != "master") {
    std::string seen = reply->elements.empty() ? "?" : reply->elements[0].str;
    return base::Unexpected{Failure{FailureKind::dial, fmt::format("redis: primary {} is not a primary (role {})",
                                                                    quote(options_.masterName), seen)}};
  }
  return connection;
}

base::Result<std::unique_ptr<Connection>, Failure> Client::openPrimary() {
  auto found = sentinels_->findPrimary([this](const std::string& address) { return confirmPrimary(address); });
  if (!found) return base::Unexpected{std::move(found).error()};
  const uint64_t generation = notePrimary(found->address);
  if (generation != generation_.load()) {
    return base::Unexpected{Failure{FailureKind::dial, "redis: the primary moved while connecting"}};
  }
  found->connection->setGeneration(generation);
  return std::move(found->connection);
}

void Client::followAnnouncement(const std::optional<std::string>& announced) {
  if (announced) {
    if (auto confirmed = confirmPrimary(*announced)) {
      notePrimary(*announced);
      return;
    }
  }
  // Nothing announced, or an announcement that does not hold up: the sentinels are asked.
  (void)openPrimary();
}

base::Result<std::unique_ptr<Connection>, Failure> Client::dial() {
  if (failedDials_.load() >= settings_.poolSize) {
    std::lock_guard lock(breakerMutex_);
    startRedialLocked();  // in case the re-dial thread could not be started before
    return base::Unexpected{Failure{FailureKind::breakerOpen, lastDialError_}};
  }
  auto countFailure = [this](const Failure& failure) {
    std::lock_guard lock(breakerMutex_);
    lastDialError_ = failure.message;
    if (failedDials_.fetch_add(1) + 1 >= settings_.poolSize) startRedialLocked();
  };
  if (sentinels_) {
    // Finding and confirming the primary is what opening a connection means here.
    auto primary = openPrimary();
    if (!primary) countFailure(primary.error());
    return primary;
  }
  auto socket = Socket::open(options_, settings_.dialTimeout, tls_.get());
  if (!socket) {
    countFailure(socket.error());
    return base::Unexpected{std::move(socket).error()};
  }
  return greet(std::move(socket).value());
}

base::Result<std::unique_ptr<Connection>, Failure> Client::dialPrimary() {
  if (sentinels_) return openPrimary();
  auto socket = Socket::open(options_, settings_.dialTimeout, tls_.get());
  if (!socket) return base::Unexpected{std::move(socket).error()};
  return greet(std::move(socket).value());
}

uint64_t Client::notePrimary(const std::string& address) {
  // Held until the switch is complete: a thread that finds the new primary meanwhile waits here
  // before it connects, so nothing reaches the new primary before the observers were told.
  std::lock_guard lock(primaryMutex_);
  if (primary_ == address) return generation_.load();
  std::string old = std::exchange(primary_, address);
  if (old.empty()) return generation_.load();  // the first answer
  uint64_t generation = generation_.fetch_add(1) + 1;
  pool_.retireBefore(generation);
  {
    // Commands failing on the old primary opened the breaker; the new one deserves fresh attempts.
    std::lock_guard breaker(breakerMutex_);
    failedDials_.store(0);
  }
  {
    std::lock_guard observers(observersMutex_);
    for (const auto& [id, observer] : observers_) observer();
  }
  switches_.fetch_add(1);
  switchLog_.report(fmt::format("redis: primary {} moved from {} to {}", quote(options_.masterName),
                                base::logValue(old), base::logValue(address)));
  return generation;
}

std::string Client::primary() const {
  std::lock_guard lock(primaryMutex_);
  return primary_;
}

std::unique_ptr<Client::SwitchSubscription> Client::onPrimarySwitch(std::function<void()> onSwitch) {
  std::lock_guard lock(observersMutex_);
  uint64_t id = ++nextObserver_;
  observers_.emplace(id, std::move(onSwitch));
  return std::make_unique<SwitchSubscription>(this, id);
}

Client::SwitchSubscription::~SwitchSubscription() {
  std::lock_guard lock(client_->observersMutex_);
  client_->observers_.erase(id_);
}

bool Client::keepsConnection(const Failure& failure) const {
  if (failure.breaksConnection()) return false;
  // A replica answers writes READONLY: on Sentinel, a connection to the old primary.
  return !(sentinels_ && failure.message.starts_with("READONLY "));
}

// Starts the background re-dial thread unless it runs already. Called with breakerMutex_ held.
void Client::startRedialLocked() {
  if (redialRunning_ || stopping_) return;
  Clock::time_point now = Clock::now();
  if (now < nextRedialStart_) return;
  if (redialThread_.joinable()) redialThread_.join();  // a previous run that has finished
  try {
    redialThread_ = startThread_([this] {
      try {
        redialLoop();
      } catch (const std::exception&) {
        // Out of resources while probing: this run ends, the next command starts another.
        std::lock_guard lock(breakerMutex_);
        redialRunning_ = false;
      }
    });
    redialRunning_ = true;
  } catch (const std::exception& e) {
    ++redialStartFailures_;
    nextRedialStart_ = deadlineAfter(options_.redialPeriod, now);
    startFailureLog_.report(fmt::format("redis: cannot start the background re-dial: {}", e.what()));
  }
}

void Client::redialLoop() {
  std::unique_lock lock(breakerMutex_);
  while (!stopping_) {
    lock.unlock();
    auto probed = probe();
    ++redialProbes_;
    lock.lock();
    if (probed) {
      failedDials_.store(0);
      timeouts_.store(0);
      redialRunning_ = false;
      return;
    }
    lastDialError_ = probed.error().message;
    breakerWake_.wait_until(lock, deadlineAfter(options_.redialPeriod), [this] { return stopping_; });
  }
  redialRunning_ = false;
}

base::Result<void, Failure> Client::probe() {
  // On Sentinel, finding and confirming the primary is the test.
  if (sentinels_) {
    auto primary = openPrimary();
    if (!primary) return base::Unexpected{std::move(primary).error()};
    return {};
  }
  auto socket = Socket::open(options_, settings_.dialTimeout, tls_.get());
  if (!socket) return base::Unexpected{std::move(socket).error()};
  // Otherwise the test connection only shows that the server accepts connections, unless time-outs
  // opened the breaker: a stopped server still accepts them, and only an answer shows it is back.
  if (!openedByTimeouts()) return {};
  auto greeted = greet(std::move(socket).value());
  if (!greeted) return base::Unexpected{std::move(greeted).error()};
  return {};
}

bool Client::openedByTimeouts() const {
  return options_.timeoutsToOpenBreaker > 0 && timeouts_.load() >= options_.timeoutsToOpenBreaker;
}

std::optional<Failure> Client::openAfterTimeouts() {
  if (!openedByTimeouts()) return std::nullopt;
  std::lock_guard lock(breakerMutex_);
  startRedialLocked();  // in case the re-dial thread could not be started before
  return Failure{FailureKind::breakerOpen, lastDialError_};
}

void Client::noteTimeouts(const Failure* failure) {
  if (failure == nullptr || failure->kind == FailureKind::server) {
    if (timeouts_.load() != 0) timeouts_.store(0);
    return;
  }
  if (failure->kind != FailureKind::timeout) return;
  const int timeouts = timeouts_.fetch_add(1) + 1;
  if (options_.timeoutsToOpenBreaker <= 0 || timeouts != options_.timeoutsToOpenBreaker) return;
  std::lock_guard lock(breakerMutex_);
  lastDialError_ = failure->message;
  startRedialLocked();
}

Duration Client::nextBackoff(int retry) {
  std::lock_guard lock(randomMutex_);
  return retryBackoff(retry, options_.minRetryBackoff, options_.maxRetryBackoff, random_);
}

base::Result<Reply, Failure> Client::attempt(const std::string& encoded, const ReplyBound& bound) {
  if (auto open = openAfterTimeouts()) return base::Unexpected{std::move(*open)};
  auto acquired = pool_.acquire();
  if (!acquired) {
    noteTimeouts(&acquired.error());
    return base::Unexpected{std::move(acquired).error()};
  }
  Pool::Lease& lease = *acquired;
  lease.markBroken();  // until the exchange completes: a throw would leave it in mid-reply
  auto reply = lease->roundTrip(encoded, bound);
  noteTimeouts(reply ? nullptr : &reply.error());
  if (reply || keepsConnection(reply.error())) lease.markSound();
  return reply;
}

base::Result<Reply> Client::run(const std::string& encoded, const ReplyBound& bound) {
  for (int retry = 0;; ++retry) {
    if (retry > 0) {
      Duration pause = nextBackoff(retry);
      if (pause > Duration::zero()) std::this_thread::sleep_for(pause);
    }
    auto reply = attempt(encoded, bound);
    if (reply) return std::move(reply).value();
    // Compared before the count moves on, so that the largest retry count cannot overflow it.
    if (!isRetryable(reply.error()) || retry >= settings_.maxRetries) return errorOf(reply.error(), options_);
  }
}

base::Result<void, Failure> Client::attempt(Pipeline& pipeline) {
  if (auto open = openAfterTimeouts()) return base::Unexpected{std::move(*open)};
  auto acquired = pool_.acquire();
  if (!acquired) {
    noteTimeouts(&acquired.error());
    return base::Unexpected{std::move(acquired).error()};
  }
  Pool::Lease& lease = *acquired;
  lease.markBroken();  // until every batch sent has its replies
  while (!pipeline.finished()) {
    auto sent = lease->sendBatch(pipeline);
    noteTimeouts(sent ? nullptr : &sent.error());
    if (!sent) return sent;
  }
  // A replica answers writes READONLY: on Sentinel, a connection to the old primary.
  if (!(sentinels_ && pipeline.sawReadOnly())) lease.markSound();
  return {};
}

std::vector<base::Result<Reply>> Client::pipeline(const std::vector<std::vector<std::string>>& commands) {
  if (cluster_) return cluster_->pipeline(commands);
  Pipeline pipeline(commands, {}, options_.maxValueBytes);
  std::optional<Failure> last;
  while (!pipeline.finished()) {
    auto attempted = attempt(pipeline);
    if (attempted) {
      last.reset();
      break;
    }
    last = std::move(attempted).error();
    int64_t failed = pipeline.fault();
    if (!isRetryable(*last) || failed > settings_.maxRetries) break;
    Duration pause = nextBackoff(static_cast<int>(std::min<int64_t>(failed, std::numeric_limits<int>::max())));
    if (pause > Duration::zero()) std::this_thread::sleep_for(pause);
  }
  auto results = pipeline.finish(base::Error{last ? last->message : ""});
  const std::string_view password = options_.hasPassword ? std::string_view(options_.password) : "";
  for (auto& result : results) {
    if (!result.ok()) result = base::Error{maskSecret(result.error(), password)};
  }
  return results;
}

base::Result<Reply> Client::command(std::vector<std::string> args) {
  if (cluster_) return cluster_->command(std::move(args));
  std::string encoded;
  appendCommand(encoded, args);
  return run(encoded, replyBoundFor(args, options_.maxValueBytes));
}

base::Status Client::ping() {
  if (cluster_) return cluster_->ping();
  std::string encoded;
  appendCommand(encoded, {"ping"});
  auto reply = run(encoded, kStatusBound);
  if (!reply) return base::Error{reply.error()};
  return {};
}

base::Status Client::set(std::string_view key, std::string_view value, std::chrono::seconds expiry) {
  if (cluster_) return cluster_->set(key, value, expiry);
  std::string encoded;
  if (expiry.count() > 0) {
    std::string seconds = std::to_string(expiry.count());
    appendCommand(encoded, {"set", key, value, "ex", seconds});
  } else {
    appendCommand(encoded, {"set", key, value});
  }
  auto reply = run(encoded, kStatusBound);
  if (!reply) return base::Error{reply.error()};
  return {};
}

base::Result<std::optional<std::string>> Client::get(std::string_view key) {
  if (cluster_) return cluster_->get(key);
  std::string encoded;
  appendCommand(encoded, {"get", key});
  auto reply = run(encoded, valueBound(options_.maxValueBytes));
  if (!reply) return base::Error{reply.error()};
  if (reply->isNull()) return std::optional<std::string>();
  if (!reply->isString()) return base::Error{"redis: unexpected reply type to get"};
  return std::optional<std::string>(std::move(reply->str));
}

base::Status Client::del(std::string_view key) {
  if (cluster_) return cluster_->del(key);
  std::string encoded;
  appendCommand(encoded, {"del", key});
  auto reply = run(encoded, kStatusBound);
  if (!reply) return base::Error{reply.error()};
  return {};
}

base::Status Client::publish(std::string_view channel, std::string_view message) {
  if (cluster_) return cluster_->publish(channel, message);
  std::string encoded;
  appendCommand(encoded, {"publish", channel, message});
  auto reply = run(encoded, kStatusBound);
  if (!reply) return base::Error{reply.error()};
  return {};
}

ClientStats Client::stats() const {
  ClientStats stats;
  stats.primarySwitches = static_cast<uint64_t>(switches_.load());
  stats.repliesRefused = options_.refusedReplies->load();
  if (cluster_) {
    stats.movedFollowed = cluster_->movedFollowed();
    stats.askFollowed = cluster_->askFollowed();
    stats.mapReloads = cluster_->topology().refreshes();
    stats.mapReloadFailures = cluster_->topology().refreshFailures();
  }
  return stats;
}

base::Status Client::forEachPrimary(const std::function<base::Status(Client&)>& visit) {
  if (!cluster_) return visit(*this);
  auto primaries = cluster_->primaries();
  if (!primaries) return base::Error{primaries.error()};
  for (const std::shared_ptr<Client>& primary : *primaries) {
    if (auto visited = visit(*primary); !visited) return visited;
  }
  return {};
}

}  // namespace redis
