/*
 * Asks a list of sentinels one after another until one gives a usable answer. The constructor
 * turns the client's options into one set of connection settings per seed. firstAnswer walks them,
 * opening a fresh connection through connect for each attempt, while findPrimary and subscribe
 * supply the question as a callable. A failed Result from the callable moves on to the next
 * sentinel, a successful one ends the walk. mutex_ guards order_ and is not held during network
 * calls.
 */
#include "redis/sentinels.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/log_value.h"
#include "redis/command.h"
#include "redis/host_port.h"
#include "redis/reply_bounds.h"
#include "redis/url_option_text.h"

namespace redis {

Sentinels::Sentinels(const Options& options, const TlsContext* tls)
    : masterName_(options.masterName),
      secret_(options.hasSentinelPassword ? options.sentinelPassword : ""),
      tls_(tls) {
  for (const std::string& seed : options.seeds) {
    Options sentinel = options;
    sentinel.topology = Topology::server;
    sentinel.seeds.clear();
    sentinel.address = seed;
    // With TLS, Socket::handshake checks the certificate against host, so it must be this
    // sentinel's own and not the one copied from options.
    sentinel.host = hostOfAddress(seed);
    sentinel.username = options.sentinelUsername;
    sentinel.password = options.sentinelPassword;
    sentinel.hasPassword = options.hasSentinelPassword;
    sentinel.database = 0;
    sentinel.protocol = 2;  // pub/sub messages as plain arrays
    // The shorter limit wins: 5 s configured becomes 1 s, 200 ms stays 200 ms.
    sentinel.dialTimeout = std::min(effectiveSettings(options).dialTimeout, kSentinelTimeout);
    sentinel.readTimeout = kSentinelTimeout;
    sentinel.writeTimeout = kSentinelTimeout;
    sentinels_.push_back(std::move(sentinel));
    // The size before the push is the new entry's index, so order_ starts as 0, 1, 2 and so on.
    order_.push_back(order_.size());
  }
}

base::Result<std::unique_ptr<Connection>, Failure> Sentinels::connect(size_t index) {
  const Options& sentinel = sentinels_[index];
  auto socket = Socket::open(sentinel, sentinel.dialTimeout, tls_);
  if (!socket) return base::Unexpected{std::move(socket).error()};
  auto connection = std::make_unique<Connection>(std::move(socket).value(), sentinel);
  if (auto greeted = connection->handshake(); !greeted) return base::Unexpected{std::move(greeted).error()};
  return connection;
}

template <typename Ask>
auto Sentinels::firstAnswer(Ask ask) -> std::invoke_result_t<Ask&, std::unique_ptr<Connection>&, size_t> {
  std::vector<size_t> order;
  {
    std::lock_guard lock(mutex_);
    // The walk uses a copy, since other threads may reorder order_ while this one waits on the
    // network.
    order = order_;
  }
  std::string faults;
  for (size_t index : order) {
    auto connection = connect(index);
    std::optional<Failure> failure;
    if (!connection) {
      failure = std::move(connection).error();
    } else if (auto answer = ask(*connection, index)) {
      std::lock_guard lock(mutex_);
      // Looked up by value because the position may have changed since the copy was taken. With
      // order_ 0, 1, 2 and index 2 the rotation gives 2, 0, 1: the others keep their relative
      // order.
      auto at = std::find(order_.begin(), order_.end(), index);
      std::rotate(order_.begin(), at, at + 1);
      return answer;
    } else {
      failure = std::move(answer).error();
    }
    if (!faults.empty()) faults += "; ";
    faults += fmt::format("{}: {}", sentinels_[index].address, maskSecret(failure->message, secret_));
  }
  return base::Unexpected{Failure{
      FailureKind::dial, fmt::format("redis: no sentinel answered for primary {}: {}", quote(masterName_), faults)}};
}

base::Result<Sentinels::Primary, Failure> Sentinels::findPrimary(const Confirm& confirm) {
  return firstAnswer([&](std::unique_ptr<Connection>& connection, size_t index) -> base::Result<Primary, Failure> {
    std::string encoded;
    appendCommand(encoded, {"sentinel", "get-master-addr-by-name", masterName_});
    auto reply = connection->roundTrip(encoded, kSentinelBound);
    connection.reset();  // the sentinel has answered; the primary is confirmed without holding it
    if (!reply) return base::Unexpected{std::move(reply).error()};
    // Anything but an array of two strings counts as the primary being unknown to this sentinel.
    if (reply->type != Reply::Type::array || reply->elements.size() != 2 || !reply->elements[0].isString() ||
        !reply->elements[1].isString()) {
      return base::Unexpected{Failure{FailureKind::server, "no such primary"}};
    }
    const std::string& host = reply->elements[0].str;
    const std::string& port = reply->elements[1].str;
    // Logged here as well as returned, since firstAnswer drops the faults it has collected once a
    // later sentinel succeeds.
    auto passOver = [&](std::string why) {
      passedOverLog_.report(fmt::format("redis: sentinel {} named {}:{} as primary {}, passed over: {}",
                                        sentinels_[index].address, base::logValue(host), base::logValue(port),
                                        quote(masterName_), base::logValue(why, base::kLogTextLimit)));
      return base::Unexpected{Failure{FailureKind::dial, std::move(why)}};
    };
    auto address = checkedAddress(host, port);
    if (!address) return passOver("redis: the sentinel named no host and port");
    auto confirmed = confirm(*address);
    // Masked before passOver logs it; firstAnswer masks the text later, when it collects the
    // fault.
    if (!confirmed) return passOver(maskSecret(confirmed.error().message, secret_));
    return Primary{std::move(*address), std::move(confirmed).value()};
  });
}

base::Result<std::unique_ptr<Connection>, Failure> Sentinels::subscribe(const std::string& channel) {
  using Subscribed = base::Result<std::unique_ptr<Connection>, Failure>;
  return firstAnswer([&](std::unique_ptr<Connection>& connection, size_t) -> Subscribed {
    std::string encoded;
    appendCommand(encoded, {"subscribe", channel});
    auto reply = connection->roundTrip(encoded, kSentinelBound);
    if (!reply) return base::Unexpected{std::move(reply).error()};
    if (reply->type != Reply::Type::array || reply->elements.empty() || reply->elements[0].str != "subscribe") {
      return base::Unexpected{Failure{FailureKind::protocol, "redis: unexpected reply to SUBSCRIBE"}};
    }
    // The caller gets the link with its subscription; connection is a reference, so it has to be
    // moved out explicitly.
    return std::move(connection);
  });
}

}  // namespace redis
