/*
 * Runs a background thread that follows a primary through the sentinels' announcements. run
 * subscribes through Sentinels, hands the link to listen and, when the link fails, pauses and
 * subscribes again. listen turns matching messages into onPrimary_ calls and probes the link with
 * PING. Failures reach run as Result values or exceptions, and it counts and logs them there. A
 * stop token ends both loops.
 */
#include "redis/sentinel_watcher.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "base/log_value.h"
#include "base/thread.h"
#include "redis/command.h"
#include "redis/host_port.h"
#include "redis/reply_bounds.h"
#include "redis/url_option_text.h"

namespace redis {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSwitchChannel = "+switch-master";
constexpr Duration kPollInterval = 100ms;
constexpr Duration kHeartbeatPeriod = 1s;
constexpr Duration kMinBackoff = 50ms;
constexpr Duration kMaxBackoff = 1s;

}  // namespace

SentinelWatcher::SentinelWatcher(Sentinels& sentinels, OnPrimary onPrimary)
    : sentinels_(sentinels), onPrimary_(std::move(onPrimary)) {
  // Started in the body, once the other members are built, because run uses them at once.
  thread_ = base::startStoppableThreadWithoutSignals([this](std::stop_token stop) { run(stop); });
}

SentinelWatcher::~SentinelWatcher() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void SentinelWatcher::run(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  Duration backoff = kMinBackoff;
  while (!stop.stop_requested()) {
    std::optional<Failure> failure;
    try {
      auto connection = sentinels_.subscribe(std::string(kSwitchChannel));
      if (!connection) {
        failure = std::move(connection).error();
      } else {
        subscribed_.store(true);
        (*connection)->setReceiveBound(kSentinelBound);
        // Subscribed first, then asked: a switch after the answer is announced on this link.
        onPrimary_(std::nullopt);
        // Reset after onPrimary_ has returned, so a callback that throws leaves the pauses
        // growing.
        backoff = kMinBackoff;
        auto listened = listen(stop, **connection);
        subscribed_.store(false);
        if (listened) return;  // stop requested
        failure = std::move(listened).error();
      }
    } catch (const std::exception& e) {
      subscribed_.store(false);
      failure = Failure{FailureKind::io, e.what()};
    }
    failures_.fetch_add(1);
    failureLog_.report(fmt::format("redis: sentinel watcher for primary {}: {}", quote(sentinels_.masterName()),
                                   base::logValue(failure->message, base::kLogTextLimit)));
    // The mutex guards nothing and nobody notifies wake: wait_for needs a lock, and the predicate
    // that stays false makes it last the full backoff unless a stop is requested. Failures in a
    // row pause 50, 100, 200, 400, 800 and then 1000 ms.
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, backoff, [] { return false; });
    backoff = std::min(backoff * 2, kMaxBackoff);
  }
}

base::Result<void, Failure> SentinelWatcher::listen(std::stop_token stop, Connection& connection) {
  std::string ping;
  appendCommand(ping, {"ping"});
  Clock::time_point nextPing = Clock::now() + kHeartbeatPeriod;
  bool pingOutstanding = false;
  Clock::time_point pingSent{};
  while (!stop.stop_requested()) {
    // A timeout here means that nothing arrived within 100 ms; the loop goes on to the PING timer
    // and the stop request.
    auto message = connection.receive(Clock::now() + kPollInterval);
    Clock::time_point now = Clock::now();
    if (!message && message.error().kind != FailureKind::timeout) return base::Unexpected{std::move(message).error()};
    if (message && message->type == Reply::Type::array && !message->elements.empty()) {
      const auto& parts = message->elements;
      if (parts[0].str == "pong") {
        pingOutstanding = false;
        nextPing = now + kHeartbeatPeriod;
      } else if (parts.size() == 3 && parts[0].str == "message" && parts[1].str == kSwitchChannel) {
        // "<name> <old ip> <old port> <new ip> <new port>"
        std::istringstream fields(parts[2].str);
        std::string name, oldHost, oldPort, newHost, newPort;
        if (fields >> name >> oldHost >> oldPort >> newHost >> newPort && name == sentinels_.masterName()) {
          onPrimary_(checkedAddress(newHost, newPort));
        }
      }
    }
    if (!pingOutstanding && now >= nextPing) {
      if (auto sent = connection.send(ping); !sent) return sent;
      pingOutstanding = true;
      pingSent = now;
    }
    // A PING sent in this same pass has pingSent equal to now, so it cannot expire before the next
    // receive.
    if (pingOutstanding && now - pingSent > kSentinelTimeout) {
      return base::Unexpected{Failure{FailureKind::timeout, "redis: sentinel did not answer PING"}};
    }
  }
  return {};
}

}  // namespace redis
