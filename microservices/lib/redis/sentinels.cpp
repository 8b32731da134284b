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

std::optional<Failure> Sentinels::connect(size_t index, std::unique_ptr<Connection>& out) {
  const Options& sentinel = sentinels_[index];
  std::unique_ptr<Socket> socket;
  if (auto failure = Socket::open(sentinel, sentinel.dialTimeout, tls_, socket)) return failure;
  auto connection = std::make_unique<Connection>(std::move(socket), sentinel);
  if (auto failure = connection->handshake()) return failure;
  out = std::move(connection);
  return std::nullopt;
}

template <typename Ask>
std::optional<Failure> Sentinels::firstAnswer(Ask ask) {
  std::vector<size_t> order;
  {
    std::lock_guard lock(mutex_);
    order = order_;
  }
  std::string faults;
  for (size_t index : order) {
    std::unique_ptr<Connection> connection;
    auto failure = connect(index, connection);
    if (!failure) failure = ask(connection);
    if (!failure) {
      std::lock_guard lock(mutex_);
      auto at = std::find(order_.begin(), order_.end(), index);
      std::rotate(order_.begin(), at, at + 1);
      return std::nullopt;
    }
    if (!faults.empty()) faults += "; ";
    faults += fmt::format("{}: {}", sentinels_[index].address, maskSecret(failure->message, secret_));
  }
  return Failure{FailureKind::dial, fmt::format("redis: no sentinel answered for primary {}: {}", quote(masterName_), faults)};
}

std::optional<Failure> Sentinels::primaryAddress(std::string& out) {
  return firstAnswer([&](std::unique_ptr<Connection>& connection) -> std::optional<Failure> {
    std::string encoded;
    appendCommand(encoded, {"sentinel", "get-master-addr-by-name", masterName_});
    Reply reply;
    if (auto failure = connection->roundTrip(encoded, reply)) return failure;
    if (reply.type != Reply::Type::array || reply.elements.size() != 2 || !reply.elements[0].isString() ||
        !reply.elements[1].isString()) {
      return Failure{FailureKind::server, "no such primary"};
    }
    const std::string& host = reply.elements[0].str;
    out = joinHostPort(host, reply.elements[1].str);
    return std::nullopt;
  });
}

std::optional<Failure> Sentinels::subscribe(const std::string& channel, std::unique_ptr<Connection>& out) {
  return firstAnswer([&](std::unique_ptr<Connection>& connection) -> std::optional<Failure> {
    std::string encoded;
    appendCommand(encoded, {"subscribe", channel});
    Reply reply;
    if (auto failure = connection->roundTrip(encoded, reply)) return failure;
    if (reply.type != Reply::Type::array || reply.elements.empty() || reply.elements[0].str != "subscribe") {
      return Failure{FailureKind::protocol, "redis: unexpected reply to SUBSCRIBE"};
    }
    out = std::move(connection);
    return std::nullopt;
  });
}

}  // namespace redis
