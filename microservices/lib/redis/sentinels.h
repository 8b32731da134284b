#pragma once
// Sentinels: the sentinels that watch one named primary, asked in order. Each is tried with a short
// time limit; the first that answers moves to the front, so that the next question goes to it
// first. Connections to sentinels use the client's transport (TLS for rediss+sentinel) and the
// sentinel credentials, never the servers'. A sentinel's answer is not taken on trust: the primary
// it names must be a host name or an IP address with a port in range, and must be confirmed by the
// caller (who connects to it and asks ROLE) before it is given back; an answer that fails either
// check passes the question on to the next sentinel and is logged (texts escaped) at most once a
// second. Thread-safe.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "base/throttled_log.h"
#include "redis/connection.h"
#include "redis/failure.h"
#include "redis/options.h"
#include "redis/socket.h"

namespace redis {

// Time limit for opening, writing to and reading from one sentinel: a sentinel that does not
// answer within it is passed over for the next.
inline constexpr Duration kSentinelTimeout = std::chrono::seconds(1);

class Sentinels {
 public:
  // Connects to the server at "host:port" and checks that it is the primary; the greeted
  // connection, or why not.
  using Confirm = std::function<base::Result<std::unique_ptr<Connection>, Failure>(const std::string& address)>;

  // The primary as a sentinel named it and `confirm` found it.
  struct Primary {
    std::string address;                     // "host:port"
    std::unique_ptr<Connection> connection;  // from `confirm`
  };

  // `options` as parsed from a sentinel URL: its seeds are the sentinels. `tls` is needed for
  // Transport::tls and must outlive this object.
  Sentinels(const Options& options, const TlsContext* tls);

  // The primary that the first sentinel whose answer holds up names
  // (SENTINEL get-master-addr-by-name), with `confirm`'s connection to it. A sentinel that cannot
  // be reached, refuses, does not know the primary, names no host name or address with a port in
  // range, or names a server that `confirm` refuses is passed over; when none is left, a dial
  // failure naming each sentinel's fault.
  base::Result<Primary, Failure> findPrimary(const Confirm& confirm);

  // A connection to the first answering sentinel, subscribed to `channel` (RESP2: messages arrive
  // as arrays).
  base::Result<std::unique_ptr<Connection>, Failure> subscribe(const std::string& channel);

  const std::string& masterName() const { return masterName_; }

 private:
  // Opens and greets a connection to sentinel `index`.
  base::Result<std::unique_ptr<Connection>, Failure> connect(size_t index);
  // Tries `ask` (a connection to a sentinel and its index in, a Result out) on each sentinel in
  // order until one succeeds; that one moves to the front, and its answer is given back.
  template <typename Ask>
  auto firstAnswer(Ask ask) -> std::invoke_result_t<Ask&, std::unique_ptr<Connection>&, size_t>;

  const std::string masterName_;
  const std::string secret_;        // the sentinel password, masked in every message
  std::vector<Options> sentinels_;  // connection settings, one per sentinel; never resized
  const TlsContext* tls_;
  std::mutex mutex_;
  std::vector<size_t> order_;  // indexes into sentinels_, the one to ask first in front
  base::ThrottledLog passedOverLog_;
};

}  // namespace redis
