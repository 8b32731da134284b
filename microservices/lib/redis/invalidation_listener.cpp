#include "redis/invalidation_listener.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "base/log_value.h"
#include "base/thread.h"
#include "redis/command.h"
#include "redis/reply_bounds.h"
#include "redis/retry.h"

namespace redis {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kChannel = "__redis__:invalidate";
// How long one read waits before the stop request, the heartbeat and (on RESP2) the tracking
// connection are looked at again.
constexpr Duration kPollInterval = 100ms;
// A PING goes out this long after the last answer to one; a link whose server stays silent longer
// than the read limit after it is taken as lost.
constexpr Duration kHeartbeatPeriod = 1s;
constexpr Duration kMinBackoff = 50ms;
constexpr Duration kMaxBackoff = 1s;

// One command on a connection that carries no out-of-band data yet; an error reply names the
// command. Each of them answers a status, a number or a subscription.
base::Result<Reply, Failure> call(Connection& connection, std::string_view name, const std::vector<std::string>& args) {
  std::string encoded;
  appendCommand(encoded, args);
  auto reply = connection.roundTrip(encoded, kStatusBound);
  if (!reply && reply.error().kind == FailureKind::server) {
    return base::Unexpected{Failure{FailureKind::server, fmt::format("{}: {}", name, reply.error().message)}};
  }
  return reply;
}

base::Unexpected<Failure> unexpectedReply(std::string_view name) {
  return base::Unexpected{Failure{FailureKind::protocol, fmt::format("redis: unexpected reply to {}", name)}};
}

}  // namespace

InvalidationListener::InvalidationListener(const Options& options, std::string prefix,
                                           InvalidationCallbacks callbacks, Client* follow)
    : options_(options),
      prefix_(std::move(prefix)),
      callbacks_(std::move(callbacks)),
      settings_(effectiveSettings(options_)),
      tls_(options_.transport == Transport::tls && follow == nullptr ? std::make_unique<TlsContext>() : nullptr),
      follow_(follow) {}

InvalidationListener::~InvalidationListener() {
  switches_.reset();  // no switch calls back from here on
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

base::Result<std::unique_ptr<InvalidationListener>> InvalidationListener::start(
    const Options& options, std::string prefix, InvalidationCallbacks callbacks, Client* follow) {
  try {
    std::unique_ptr<InvalidationListener> listener(
        new InvalidationListener(options, std::move(prefix), std::move(callbacks), follow));
    InvalidationListener* self = listener.get();
    if (follow != nullptr) listener->switches_ = follow->onPrimarySwitch([self] { self->followSwitch(); });
    uint64_t generation = listener->linkGeneration();
    if (auto link = listener->establish(); !link) {
      const Failure& failure = link.error();
      if (failure.kind == FailureKind::server && !isRetryable(failure)) {
        return base::Error{"redis: client-side caching unavailable: " + failure.message};
      }
      listener->noteFailure("tracking not established", failure.message);
    } else if (listener->activate(generation, false)) {
      listener->link_ = std::move(link).value();
    }
    listener->thread_ = base::startStoppableThreadWithoutSignals([self](std::stop_token stop) { self->run(stop); });
    return listener;
  } catch (const std::exception& e) {
    return base::Error{fmt::format("redis: invalidation listener not started: {}", e.what())};
  }
}

base::Result<std::unique_ptr<Connection>, Failure> InvalidationListener::dial() {
  if (follow_ != nullptr) return follow_->dialPrimary();
  auto socket = Socket::open(options_, settings_.dialTimeout, tls_.get());
  if (!socket) return base::Unexpected{std::move(socket).error()};
  auto connection = std::make_unique<Connection>(std::move(socket).value(), options_);
  if (auto greeted = connection->handshake(); !greeted) return base::Unexpected{std::move(greeted).error()};
  return connection;
}

base::Result<InvalidationListener::Link, Failure> InvalidationListener::establish() {
  std::vector<std::string> tracking{"client", "tracking", "on"};
  Link link;
  auto listening = dial();
  if (!listening) return base::Unexpected{std::move(listening).error()};
  link.listening = std::move(listening).value();
  if (link.listening->protocol() < 3) {
    // RESP2 has no out-of-band data: the invalidations go to a subscriber of the channel, and
    // tracking is on for a second connection that redirects them there.
    auto id = call(*link.listening, "CLIENT ID", {"client", "id"});
    if (!id) return base::Unexpected{std::move(id).error()};
    if (id->type != Reply::Type::integer) return unexpectedReply("CLIENT ID");
    auto subscribed = call(*link.listening, "SUBSCRIBE", {"subscribe", std::string(kChannel)});
    if (!subscribed) return base::Unexpected{std::move(subscribed).error()};
    if (subscribed->type != Reply::Type::array || subscribed->elements.empty() ||
        subscribed->elements[0].str != "subscribe") {
      return unexpectedReply("SUBSCRIBE");
    }
    auto redirecting = dial();
    if (!redirecting) return base::Unexpected{std::move(redirecting).error()};
    link.tracking = std::move(redirecting).value();
    tracking.insert(tracking.end(), {"redirect", std::to_string(id->integer)});
  }
  tracking.emplace_back("bcast");
  if (!prefix_.empty()) tracking.insert(tracking.end(), {"prefix", prefix_});
  Connection& tracked = link.tracking ? *link.tracking : *link.listening;
  auto trackingOn = call(tracked, "CLIENT TRACKING", tracking);
  if (!trackingOn) return base::Unexpected{std::move(trackingOn).error()};
  if (trackingOn->type != Reply::Type::simpleString) return unexpectedReply("CLIENT TRACKING");
  link.listening->keepPushMessages();
  link.listening->setReceiveBound(kInvalidationBound);
  if (link.tracking) link.tracking->setReceiveBound(kStatusBound);  // nothing is expected on it
  return link;
}

void InvalidationListener::run(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  auto pause = [&](Duration duration) {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, duration, [] { return false; });
  };
  Duration backoff = kMinBackoff;
  while (!stop.stop_requested()) {
    std::optional<Failure> failure;
    try {
      if (!link_.listening) {
        relink_.store(false);
        uint64_t generation = linkGeneration();
        auto link = establish();
        if (!link) {
          failure = std::move(link).error();
        } else {
          link_ = std::move(link).value();
          if (!activate(generation, true)) {
            link_ = {};  // established on the old primary: at once again, on the new one
            continue;
          }
          backoff = kMinBackoff;
          recoveryLog_.report("redis: invalidation listener: tracking established; the local cache is in use again");
        }
      }
      if (!failure) {
        auto listened = listen(stop, link_);
        if (!listened) {
          failure = std::move(listened).error();
        } else if (relink_.exchange(false)) {
          link_ = {};  // the primary moved; followSwitch() made the cache inactive already
          continue;
        } else {
          break;  // stop requested
        }
      }
    } catch (const std::exception& e) {
      failure = Failure{FailureKind::io, e.what()};
    } catch (...) {
      failure = Failure{FailureKind::io, "unknown exception"};
    }
    bool lost = active_.exchange(false);
    link_ = {};
    noteFailure(lost ? "tracking link lost, local cache dropped" : "tracking not established",
                failure->message);
    if (lost) {
      try {
        resetCache();
      } catch (...) {
        // Nothing is cached while inactive, and establishing again calls reset() once more.
      }
    }
    pause(backoff);
    backoff = std::min(backoff * 2, kMaxBackoff);
  }
  active_.store(false);
  link_ = {};
}

base::Result<void, Failure> InvalidationListener::listen(std::stop_token stop, Link& link) {
  std::string ping;
  appendCommand(ping, {"ping"});
  Clock::time_point now = Clock::now();
  Clock::time_point nextPing = now + kHeartbeatPeriod;
  Clock::time_point nextTrackingCheck = now + kPollInterval;
  bool pingOutstanding = false;
  Clock::time_point pingSent{};
  while (!stop.stop_requested() && !relink_.load()) {
    auto message = link.listening->receive(Clock::now() + kPollInterval);
    now = Clock::now();
    bool answered = false;
    if (message) {
      answered = dispatch(*message);
    } else if (message.error().kind == FailureKind::server) {
      answered = true;  // an error reply to the PING: the server is there all the same
    } else if (message.error().kind != FailureKind::timeout) {
      return base::Unexpected{std::move(message).error()};
    }
    if (answered) {
      pingOutstanding = false;
      nextPing = now + kHeartbeatPeriod;
    }
    if (link.tracking && now >= nextTrackingCheck) {
      // Nothing is expected on it: a look without waiting shows whether it was closed.
      nextTrackingCheck = now + kPollInterval;
      auto unexpected = link.tracking->receive(now);
      if (!unexpected && unexpected.error().kind != FailureKind::timeout &&
          unexpected.error().kind != FailureKind::server) {
        return base::Unexpected{std::move(unexpected).error()};
      }
    }
    if (!pingOutstanding && now >= nextPing) {
      if (auto sent = link.listening->send(ping); !sent) return sent;
      pingOutstanding = true;
      pingSent = now;
    }
    if (pingOutstanding && settings_.readTimeout >= Duration::zero() && now - pingSent > settings_.readTimeout) {
      return base::Unexpected{Failure{
          FailureKind::timeout,
          fmt::format("redis: no answer to PING within {} ms",
                      std::chrono::duration_cast<std::chrono::milliseconds>(settings_.readTimeout).count())}};
    }
  }
  return {};
}

bool InvalidationListener::dispatch(const Reply& message) {
  const auto& parts = message.elements;
  const Reply* keys = nullptr;
  if (message.type == Reply::Type::push && parts.size() == 2 && parts[0].str == "invalidate") {
    keys = &parts[1];  // RESP3
  } else if (message.type == Reply::Type::array && parts.size() == 3 && parts[0].str == "message" &&
             parts[1].str == kChannel) {
    keys = &parts[2];  // RESP2, through the channel
  } else {
    // The answer to the heartbeat: +PONG on RESP3, ["pong", ""] on a RESP2 subscriber. Any other
    // push (none is asked for) is not about this cache.
    return (message.type == Reply::Type::simpleString && message.str == "PONG") ||
           (message.type == Reply::Type::array && !parts.empty() && parts[0].str == "pong");
  }
  if (keys->type != Reply::Type::array) {  // null: the server flushed its data
    resetCache();
    return false;
  }
  std::vector<std::string> names;
  names.reserve(keys->elements.size());
  for (const Reply& key : keys->elements) {
    if (!key.isString()) {  // not a key list as Redis sends one: trust nothing
      resetCache();
      return false;
    }
    names.push_back(key.str);
  }
  std::lock_guard lock(callbackMutex_);
  if (callbacks_.invalidated) callbacks_.invalidated(names);
  return false;
}

void InvalidationListener::resetCache() {
  epoch_.fetch_add(1);
  std::lock_guard lock(callbackMutex_);
  if (callbacks_.reset) callbacks_.reset();
}

uint64_t InvalidationListener::linkGeneration() {
  std::lock_guard lock(stateMutex_);
  return linkGeneration_;
}

bool InvalidationListener::activate(uint64_t generation, bool reset) {
  std::lock_guard lock(stateMutex_);
  if (generation != linkGeneration_) return false;
  if (reset) resetCache();
  active_.store(true);
  return true;
}

void InvalidationListener::followSwitch() {
  std::lock_guard lock(stateMutex_);
  ++linkGeneration_;
  relink_.store(true);
  if (active_.exchange(false)) {
    try {
      resetCache();
    } catch (...) {
      // Nothing is cached while inactive, and establishing again calls reset() once more.
    }
  }
}

void InvalidationListener::noteFailure(std::string_view what, std::string_view why) {
  failures_.fetch_add(1);
  failureLog_.report(
      fmt::format("redis: invalidation listener: {}: {}", what, base::logValue(why, base::kLogTextLimit)));
}

}  // namespace redis
