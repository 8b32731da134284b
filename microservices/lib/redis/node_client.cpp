/*
 * Sends commands to Redis over pooled connections, retries failed attempts, and fails at once
 * while a breaker is open. A command is encoded once, and run() then leases a connection for each
 * attempt; a pipeline takes the same path but carries its own progress from one attempt to the
 * next. The breaker opens on failed dials or on time-outs with no answer between them. A
 * background thread then probes until one probe succeeds and clears both counts. breakerMutex_
 * guards that thread's state and the last error, while the counts are atomics read without it.
 */
#include "redis/node_client.h"

#include <algorithm>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "redis/command.h"
#include "redis/deadline.h"
#include "redis/retry.h"

namespace redis {
namespace {

// Size and wait time come from the effective settings, the rest from the options as given. dial()
// compares its failures with the same settings_.poolSize, so the two must not drift apart.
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

// Null means a plain connection, even if a context was passed in. With TLS a given context is
// shared, and a new one is made only when there is none.
std::shared_ptr<const TlsContext> tlsFor(const Options& options,
                                         std::shared_ptr<const TlsContext> shared) {
  if (options.transport != Transport::tls) return nullptr;
  return shared ? std::move(shared) : std::make_shared<TlsContext>();
}

}  // namespace

// Copies of the options share the counter through the pointer, and one already present is kept, so
// its owners count together. stats() dereferences it unchecked and relies on this step.
Options withReplyCounter(Options options) {
  if (!options.refusedReplies) {
    options.refusedReplies = std::make_shared<std::atomic<uint64_t>>(0);
  }
  return options;
}

// The initializers read options_ and settings_, so both must stay declared ahead of the members
// built from them: C++ initializes in declaration order. The pool's callback holds this, which
// ties the pool to this object's address.
NodeClient::NodeClient(Options options, ThreadStarter startThread,
                       std::shared_ptr<const TlsContext> tls, NodeRoute route)
    : options_(withReplyCounter(std::move(options))),
      settings_(effectiveSettings(options_)),
      tls_(tlsFor(options_, std::move(tls))),
      startThread_(std::move(startThread)),
      route_(std::move(route)),
      pool_(poolConfig(options_, settings_), [this] { return dial(); }),
      random_(std::random_device{}()) {}

// The flag is set under the mutex so that the re-dial thread cannot miss it between testing it and
// going to sleep. The join comes after the lock is released, because the loop needs the mutex to
// finish. A probe under way is waited for.
NodeClient::~NodeClient() {
  {
    std::lock_guard lock(breakerMutex_);
    stopping_ = true;
  }
  breakerWake_.notify_all();
  if (redialThread_.joinable()) redialThread_.join();
}

// run() and pipeline() apply this to the failures they return. lastDialError_ keeps the unmasked
// text, so a breaker failure has to pass through here too.
Failure NodeClient::masked(Failure failure) const {
  const std::string_view password = options_.hasPassword ? std::string_view(options_.password) : "";
  failure.message = maskSecret(std::move(failure.message), password);
  return failure;
}

base::Result<std::unique_ptr<Connection>, Failure> NodeClient::greet(
    std::unique_ptr<Socket> socket) {
  auto connection = std::make_unique<Connection>(std::move(socket), options_);
  if (auto greeted = connection->handshake(); !greeted) {
    return base::Unexpected{std::move(greeted).error()};
  }
  return connection;
}

// Opens a connection without consulting the breaker or adding to its count, unlike dial().
base::Result<std::unique_ptr<Connection>, Failure> NodeClient::open() {
  if (route_.open) return route_.open();
  auto socket = Socket::open(options_, settings_.dialTimeout, tls_.get());
  if (!socket) return base::Unexpected{std::move(socket).error()};
  return greet(std::move(socket).value());
}

base::Result<std::unique_ptr<Connection>, Failure> NodeClient::dial() {
  // With a pool size of 10, the tenth failed dial opens the breaker and later calls return the
  // last error without touching the network. A dial that succeeds does not lower the count; a
  // successful probe or retireBefore() clears it.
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
  if (route_.open) {
    // Finding the server is part of opening a connection: every failure counts.
    auto connection = route_.open();
    if (!connection) countFailure(connection.error());
    return connection;
  }
  // Only a connection that cannot be opened counts; one that opens and is not greeted does not.
  auto socket = Socket::open(options_, settings_.dialTimeout, tls_.get());
  if (!socket) {
    countFailure(socket.error());
    return base::Unexpected{std::move(socket).error()};
  }
  return greet(std::move(socket).value());
}

base::Result<std::unique_ptr<Connection>, Failure> NodeClient::dialPrimary() { return open(); }

// Failures counted so far no longer hold back new dials. The time-out count is left alone, and a
// re-dial thread already running goes on until its probe succeeds.
void NodeClient::retireBefore(uint64_t generation) {
  pool_.retireBefore(generation);
  std::lock_guard breaker(breakerMutex_);
  failedDials_.store(0);
}

// A server error normally leaves the connection usable. READONLY is the exception when the route
// asks for it: the server is a replica that refuses writes, so the connection is dropped and a
// later dial goes through the route again.
bool NodeClient::keepsConnection(const Failure& failure) const {
  if (failure.breaksConnection()) return false;
  return !(route_.closeOnReadOnly && failure.message.starts_with("READONLY "));
}

// Starts the background re-dial thread unless it runs already. Called with breakerMutex_ held.
void NodeClient::startRedialLocked() {
  if (redialRunning_ || stopping_) return;
  Clock::time_point now = Clock::now();
  if (now < nextRedialStart_) return;
  // Joining with the mutex held cannot deadlock: a run clears redialRunning_ under the mutex as
  // its last act and does not take it again.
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
    // Set after the start without a race, since the new thread must take breakerMutex_, still held
    // here, before it can clear the flag.
    redialRunning_ = true;
  } catch (const std::exception& e) {
    ++redialStartFailures_;
    // After a failed start, further starts are put off for one re-dial period, so that a burst of
    // commands does not try to create a thread each time.
    nextRedialStart_ = deadlineAfter(options_.redialPeriod, now);
    startFailureLog_.report(
        fmt::format("redis: cannot start the background re-dial: {}", e.what()));
  }
}

void NodeClient::redialLoop() {
  std::unique_lock lock(breakerMutex_);
  while (!stopping_) {
    // The probe can last as long as a dial, so it runs unlocked; otherwise commands failing fast
    // and the destructor would wait for it.
    lock.unlock();
    auto probed = probe();
    ++redialProbes_;
    lock.lock();
    if (probed) {
      // Both counts are cleared whichever of them opened the breaker, and in the same locked
      // section that ends the run.
      failedDials_.store(0);
      timeouts_.store(0);
      redialRunning_ = false;
      return;
    }
    lastDialError_ = probed.error().message;
    breakerWake_.wait_until(lock, deadlineAfter(options_.redialPeriod),
                            [this] { return stopping_; });
  }
  redialRunning_ = false;
}

base::Result<void, Failure> NodeClient::probe() {
  // With a route, reaching the server through it is the test.
  if (route_.open) {
    auto connection = route_.open();
    if (!connection) return base::Unexpected{std::move(connection).error()};
    return {};
  }
  auto socket = Socket::open(options_, settings_.dialTimeout, tls_.get());
  if (!socket) return base::Unexpected{std::move(socket).error()};
  // Otherwise the test connection only shows that the server accepts connections, unless
  // time-outs opened the breaker: a stopped server still accepts them, and only an answer shows
  // it is back.
  if (!openedByTimeouts()) return {};
  auto greeted = greet(std::move(socket).value());
  if (!greeted) return base::Unexpected{std::move(greeted).error()};
  return {};
}

bool NodeClient::openedByTimeouts() const {
  return options_.timeoutsToOpenBreaker > 0 &&
         timeouts_.load() >= options_.timeoutsToOpenBreaker;
}

// Checked before leasing because an idle pooled connection never reaches dial(), so the check
// there would not stop commands to a server that has gone silent.
std::optional<Failure> NodeClient::openAfterTimeouts() {
  if (!openedByTimeouts()) return std::nullopt;
  std::lock_guard lock(breakerMutex_);
  startRedialLocked();  // in case the re-dial thread could not be started before
  return Failure{FailureKind::breakerOpen, lastDialError_};
}

void NodeClient::noteTimeouts(const Failure* failure) {
  // No failure, or an error sent by the server, proves that it answers, so the count starts again.
  // Other failures, such as an I/O error, neither add to it nor clear it.
  if (failure == nullptr || failure->kind == FailureKind::server) {
    if (timeouts_.load() != 0) timeouts_.store(0);
    return;
  }
  if (failure->kind != FailureKind::timeout) return;
  const int timeouts = timeouts_.fetch_add(1) + 1;
  // Only the time-out that reaches the limit acts: with a limit of 3 the third records its message
  // and starts the thread, and a fourth does not. A limit of zero or less turns this off.
  if (options_.timeoutsToOpenBreaker <= 0 || timeouts != options_.timeoutsToOpenBreaker) return;
  std::lock_guard lock(breakerMutex_);
  lastDialError_ = failure->message;
  startRedialLocked();
}

// The generator is shared by all commands and changes with each draw, hence its own mutex.
Duration NodeClient::nextBackoff(int retry) {
  std::lock_guard lock(randomMutex_);
  return retryBackoff(retry, options_.minRetryBackoff, options_.maxRetryBackoff, random_);
}

base::Result<Pool::Lease, Failure> NodeClient::leaseForAttempt() {
  if (auto open = openAfterTimeouts()) return base::Unexpected{std::move(*open)};
  auto acquired = pool_.acquire();
  if (!acquired) noteTimeouts(&acquired.error());
  return acquired;
}

Result<Reply> NodeClient::attempt(const std::string& encoded, const ReplyBound& bound) {
  auto acquired = leaseForAttempt();
  if (!acquired) return base::Unexpected{std::move(acquired).error()};
  Pool::Lease& lease = *acquired;
  lease.markBroken();  // until the exchange completes: a throw would leave it in mid-reply
  auto reply = lease->roundTrip(encoded, bound);
  noteTimeouts(reply ? nullptr : &reply.error());
  if (reply || keepsConnection(reply.error())) lease.markSound();
  return reply;
}

// With maxRetries at 3 a command gets up to four attempts, at 0 just one. The first goes out
// without a pause.
Result<Reply> NodeClient::run(const std::string& encoded, const ReplyBound& bound) {
  for (int retry = 0;; ++retry) {
    if (retry > 0) {
      Duration pause = nextBackoff(retry);
      if (pause > Duration::zero()) std::this_thread::sleep_for(pause);
    }
    auto reply = attempt(encoded, bound);
    if (reply) return reply;
    // Compared before the count moves on, so that the largest retry count cannot overflow it.
    if (!isRetryable(reply.error()) || retry >= settings_.maxRetries) {
      return base::Unexpected{masked(std::move(reply).error())};
    }
  }
}

base::Result<void, Failure> NodeClient::attempt(Pipeline& pipeline) {
  auto acquired = leaseForAttempt();
  if (!acquired) return base::Unexpected{std::move(acquired).error()};
  Pool::Lease& lease = *acquired;
  lease.markBroken();  // until every batch sent has its replies
  while (!pipeline.finished()) {
    auto sent = lease->sendBatch(pipeline);
    noteTimeouts(sent ? nullptr : &sent.error());
    if (!sent) return sent;
  }
  // A pipeline can be answered in full and still hold READONLY replies, so success alone does not
  // make the connection fit for reuse.
  if (!(route_.closeOnReadOnly && pipeline.sawReadOnly())) lease.markSound();
  return {};
}

std::vector<Result<Reply>> NodeClient::pipeline(
    const std::vector<std::vector<std::string>>& commands) {
  Pipeline pipeline(commands, {}, options_.maxValueBytes);
  std::optional<Failure> last;
  while (!pipeline.finished()) {
    auto attempted = attempt(pipeline);
    if (attempted) {
      // An earlier attempt's failure must not be handed to finish() once a later attempt has
      // completed.
      last.reset();
      break;
    }
    last = std::move(attempted).error();
    int64_t failed = pipeline.fault();
    // With maxRetries at 3, a fault count of 3 still retries and 4 ends the loop.
    if (!isRetryable(*last) || failed > settings_.maxRetries) break;
    Duration pause =
        nextBackoff(static_cast<int>(std::min<int64_t>(failed, std::numeric_limits<int>::max())));
    if (pause > Duration::zero()) std::this_thread::sleep_for(pause);
  }
  auto results = pipeline.finish(last ? *last : Failure{FailureKind::io, ""});
  for (auto& result : results) {
    if (!result.ok()) result = base::Unexpected{masked(std::move(result).error())};
  }
  return results;
}

Result<Reply> NodeClient::command(std::vector<std::string> args) {
  std::string encoded;
  appendCommand(encoded, args);
  return run(encoded, replyBoundFor(args, options_.maxValueBytes));
}

Status NodeClient::ping() {
  std::string encoded;
  appendCommand(encoded, {"ping"});
  auto reply = run(encoded, kStatusBound);
  if (!reply) return base::Unexpected{std::move(reply).error()};
  return {};
}

// An expiry of zero or less sends a plain SET, which stores the key without a time limit.
Status NodeClient::set(std::string_view key, std::string_view value, std::chrono::seconds expiry) {
  std::string encoded;
  if (expiry.count() > 0) {
    std::string seconds = std::to_string(expiry.count());
    appendCommand(encoded, {"set", key, value, "ex", seconds});
  } else {
    appendCommand(encoded, {"set", key, value});
  }
  auto reply = run(encoded, kStatusBound);
  if (!reply) return base::Unexpected{std::move(reply).error()};
  return {};
}

Result<std::optional<std::string>> NodeClient::get(std::string_view key) {
  std::string encoded;
  appendCommand(encoded, {"get", key});
  auto reply = run(encoded, valueBound(options_.maxValueBytes));
  if (!reply) return base::Unexpected{std::move(reply).error()};
  // A missing key is a success with no value, distinct from a key holding an empty string.
  if (reply->isNull()) return std::optional<std::string>();
  if (!reply->isString()) {
    return base::Unexpected{Failure{FailureKind::protocol, "redis: unexpected reply type to get"}};
  }
  return std::optional<std::string>(std::move(reply->str));
}

// The number of keys removed is dropped, so deleting a missing key succeeds as well.
Status NodeClient::del(std::string_view key) {
  std::string encoded;
  appendCommand(encoded, {"del", key});
  auto reply = run(encoded, kStatusBound);
  if (!reply) return base::Unexpected{std::move(reply).error()};
  return {};
}

// The receiver count in the reply is dropped: success does not mean that anyone was subscribed.
Status NodeClient::publish(std::string_view channel, std::string_view message) {
  std::string encoded;
  appendCommand(encoded, {"publish", channel, message});
  auto reply = run(encoded, kStatusBound);
  if (!reply) return base::Unexpected{std::move(reply).error()};
  return {};
}

ClientStats NodeClient::stats() const {
  ClientStats stats;
  stats.repliesRefused = options_.refusedReplies->load();
  return stats;
}

// A single node stands for its only primary, so the visitor runs once and its status is the
// result.
base::Status NodeClient::forEachPrimary(const std::function<base::Status(Client&)>& visit) {
  return visit(*this);
}

}  // namespace redis
