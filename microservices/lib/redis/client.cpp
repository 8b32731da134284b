#include "redis/client.h"

#include <pthread.h>
#include <signal.h>

#include <fmt/format.h>

#include "redis/command.h"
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

Client::Client(Options options)
    : options_(std::move(options)),
      settings_(effectiveSettings(options_)),
      tls_(options_.transport == Transport::tls ? std::make_unique<TlsContext>() : nullptr),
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
    return Failure{FailureKind::breakerOpen, lastDialError_};
  }
  std::unique_ptr<Socket> socket;
  if (auto failure = openSocket(socket)) {
    bool tripped;
    {
      std::lock_guard lock(breakerMutex_);
      lastDialError_ = failure->message;
      tripped = failedDials_.fetch_add(1) + 1 >= settings_.poolSize;
    }
    if (tripped) startRedial();
    return failure;
  }
  auto connection = std::make_unique<Connection>(std::move(socket), options_);
  if (auto failure = connection->handshake()) return failure;
  out = std::move(connection);
  return std::nullopt;
}

// Starts the background re-dial thread once; it must never receive the process's termination
// signals, so they are blocked while it is created and it inherits that mask.
void Client::startRedial() {
  std::lock_guard lock(breakerMutex_);
  if (redialRunning_ || stopping_) return;
  redialRunning_ = true;
  if (redialThread_.joinable()) redialThread_.join();  // a previous run that has finished
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  redialThread_ = std::thread([this] { redialLoop(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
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
    breakerWake_.wait_for(lock, options_.redialPeriod, [this] { return stopping_; });
  }
  redialRunning_ = false;
}

Duration Client::nextBackoff(int retry) {
  std::lock_guard lock(randomMutex_);
  return retryBackoff(retry, options_.minRetryBackoff, options_.maxRetryBackoff, random_);
}

base::Result<Reply> Client::run(const std::string& encoded) {
  Failure last{FailureKind::io, "redis: no attempt made"};
  for (int attempt = 0; attempt <= settings_.maxRetries; ++attempt) {
    if (attempt > 0) {
      Duration pause = nextBackoff(attempt);
      if (pause > Duration::zero()) std::this_thread::sleep_for(pause);
    }
    Pool::Lease lease;
    if (auto failure = pool_.acquire(lease)) {
      if (!isRetryable(*failure)) return errorOf(*failure, options_);
      last = std::move(*failure);
      continue;
    }
    Reply reply;
    if (auto failure = lease->roundTrip(encoded, reply)) {
      if (failure->breaksConnection()) lease.markBroken();
      if (!isRetryable(*failure)) return errorOf(*failure, options_);
      last = std::move(*failure);
      continue;
    }
    return reply;
  }
  return errorOf(last, options_);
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
