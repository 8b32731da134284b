#include "redis/client.h"

#include <algorithm>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "redis/command.h"
#include "redis/deadline.h"
#include "redis/retry.h"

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

}  // namespace

Client::Client(Options options, ThreadStarter startThread)
    : options_(std::move(options)),
      settings_(effectiveSettings(options_)),
      tls_(options_.transport == Transport::tls ? std::make_unique<TlsContext>() : nullptr),
      startThread_(std::move(startThread)),
      pool_(poolConfig(options_, settings_), [this](std::unique_ptr<Connection>& out) { return dial(out); }),
      random_(std::random_device{}()) {}

Client::~Client() {
  {
    std::lock_guard lock(breakerMutex_);
    stopping_ = true;
  }
  breakerWake_.notify_all();
  if (redialThread_.joinable()) redialThread_.join();
}

std::optional<Failure> Client::openSocket(std::unique_ptr<Socket>& out) {
  return Socket::open(options_, settings_.dialTimeout, tls_.get(), out);
}

std::optional<Failure> Client::dial(std::unique_ptr<Connection>& out) {
  if (failedDials_.load() >= settings_.poolSize) {
    std::lock_guard lock(breakerMutex_);
    startRedialLocked();  // in case the re-dial thread could not be started before
    return Failure{FailureKind::breakerOpen, lastDialError_};
  }
  std::unique_ptr<Socket> socket;
  if (auto failure = openSocket(socket)) {
    std::lock_guard lock(breakerMutex_);
    lastDialError_ = failure->message;
    if (failedDials_.fetch_add(1) + 1 >= settings_.poolSize) startRedialLocked();
    return failure;
  }
  auto connection = std::make_unique<Connection>(std::move(socket), options_);
  if (auto failure = connection->handshake()) return failure;
  out = std::move(connection);
  return std::nullopt;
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
    std::unique_ptr<Socket> socket;
    auto failure = openSocket(socket);
    socket.reset();  // the test connection only shows that the server answers
    lock.lock();
    if (!failure) {
      failedDials_.store(0);
      redialRunning_ = false;
      return;
    }
    lastDialError_ = failure->message;
    breakerWake_.wait_until(lock, deadlineAfter(options_.redialPeriod), [this] { return stopping_; });
  }
  redialRunning_ = false;
}

Duration Client::nextBackoff(int retry) {
  std::lock_guard lock(randomMutex_);
  return retryBackoff(retry, options_.minRetryBackoff, options_.maxRetryBackoff, random_);
}

std::optional<Failure> Client::attempt(const std::string& encoded, Reply& reply) {
  Pool::Lease lease;
  if (auto failure = pool_.acquire(lease)) return failure;
  lease.markBroken();  // until the exchange completes: a throw would leave it in mid-reply
  auto failure = lease->roundTrip(encoded, reply);
  if (!failure || !failure->breaksConnection()) lease.markSound();
  return failure;
}

base::Result<Reply> Client::run(const std::string& encoded) {
  for (int retry = 0;; ++retry) {
    if (retry > 0) {
      Duration pause = nextBackoff(retry);
      if (pause > Duration::zero()) std::this_thread::sleep_for(pause);
    }
    Reply reply;
    auto failure = attempt(encoded, reply);
    if (!failure) return reply;
    // Compared before the count moves on, so that the largest retry count cannot overflow it.
    if (!isRetryable(*failure) || retry >= settings_.maxRetries) return errorOf(*failure, options_);
  }
}

std::optional<Failure> Client::attempt(Pipeline& pipeline) {
  Pool::Lease lease;
  if (auto failure = pool_.acquire(lease)) return failure;
  lease.markBroken();  // until every batch sent has its replies
  while (!pipeline.finished()) {
    if (auto failure = lease->sendBatch(pipeline)) return failure;
  }
  lease.markSound();
  return std::nullopt;
}

std::vector<base::Result<Reply>> Client::pipeline(const std::vector<std::vector<std::string>>& commands) {
  Pipeline pipeline(commands);
  std::optional<Failure> last;
  while (!pipeline.finished()) {
    last = attempt(pipeline);
    if (!last) break;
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
  std::string encoded;
  appendCommand(encoded, args);
  return run(encoded);
}

base::Status Client::ping() {
  std::string encoded;
  appendCommand(encoded, {"ping"});
  auto reply = run(encoded);
  if (!reply) return base::Error{reply.error()};
  return {};
}

base::Status Client::set(std::string_view key, std::string_view value, std::chrono::seconds expiry) {
  std::string encoded;
  if (expiry.count() > 0) {
    std::string seconds = std::to_string(expiry.count());
    appendCommand(encoded, {"set", key, value, "ex", seconds});
  } else {
    appendCommand(encoded, {"set", key, value});
  }
  auto reply = run(encoded);
  if (!reply) return base::Error{reply.error()};
  return {};
}

base::Result<std::optional<std::string>> Client::get(std::string_view key) {
  std::string encoded;
  appendCommand(encoded, {"get", key});
  auto reply = run(encoded);
  if (!reply) return base::Error{reply.error()};
  if (reply->isNull()) return std::optional<std::string>();
  if (!reply->isString()) return base::Error{"redis: unexpected reply type to get"};
  return std::optional<std::string>(std::move(reply->str));
}

base::Status Client::del(std::string_view key) {
  std::string encoded;
  appendCommand(encoded, {"del", key});
  auto reply = run(encoded);
  if (!reply) return base::Error{reply.error()};
  return {};
}

base::Status Client::publish(std::string_view channel, std::string_view message) {
  std::string encoded;
  appendCommand(encoded, {"publish", channel, message});
  auto reply = run(encoded);
  if (!reply) return base::Error{reply.error()};
  return {};
}

}  // namespace redis
