#include "redis/sentinels.h"

#include <algorithm>

#include <fmt/format.h>

#include "redis/command.h"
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
    sentinel.host = hostOfAddress(seed);
    sentinel.username = options.sentinelUsername;
    sentinel.password = options.sentinelPassword;
    sentinel.hasPassword = options.hasSentinelPassword;
    sentinel.database = 0;
    sentinel.protocol = 2;  // pub/sub messages as plain arrays
    sentinel.dialTimeout = std::min(effectiveSettings(options).dialTimeout, kSentinelTimeout);
    sentinel.readTimeout = kSentinelTimeout;
    sentinel.writeTimeout = kSentinelTimeout;
    sentinels_.push_back(std::move(sentinel));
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
auto Sentinels::firstAnswer(Ask ask) -> std::invoke_result_t<Ask&, std::unique_ptr<Connection>&> {
  std::vector<size_t> order;
  {
    std::lock_guard lock(mutex_);
    order = order_;
  }
  std::string faults;
  for (size_t index : order) {
    auto connection = connect(index);
    std::optional<Failure> failure;
    if (!connection) {
      failure = std::move(connection).error();
    } else if (auto answer = ask(*connection)) {
      std::lock_guard lock(mutex_);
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

base::Result<std::string, Failure> Sentinels::primaryAddress() {
  return firstAnswer([&](std::unique_ptr<Connection>& connection) -> base::Result<std::string, Failure> {
    std::string encoded;
    appendCommand(encoded, {"sentinel", "get-master-addr-by-name", masterName_});
    auto reply = connection->roundTrip(encoded);
    if (!reply) return base::Unexpected{std::move(reply).error()};
    if (reply->type != Reply::Type::array || reply->elements.size() != 2 || !reply->elements[0].isString() ||
        !reply->elements[1].isString()) {
      return base::Unexpected{Failure{FailureKind::server, "no such primary"}};
    }
    return joinHostPort(reply->elements[0].str, reply->elements[1].str);
  });
}

base::Result<std::unique_ptr<Connection>, Failure> Sentinels::subscribe(const std::string& channel) {
  using Subscribed = base::Result<std::unique_ptr<Connection>, Failure>;
  return firstAnswer([&](std::unique_ptr<Connection>& connection) -> Subscribed {
    std::string encoded;
    appendCommand(encoded, {"subscribe", channel});
    auto reply = connection->roundTrip(encoded);
    if (!reply) return base::Unexpected{std::move(reply).error()};
    if (reply->type != Reply::Type::array || reply->elements.empty() || reply->elements[0].str != "subscribe") {
      return base::Unexpected{Failure{FailureKind::protocol, "redis: unexpected reply to SUBSCRIBE"}};
    }
    return std::move(connection);
  });
}

}  // namespace redis
