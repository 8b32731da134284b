#pragma once
// Sentinels: the sentinels that watch one named primary, asked in order. Each is tried with a short
// time limit; the first that answers moves to the front, so that the next question goes to it
// first. Connections to sentinels use the client's transport (TLS for rediss+sentinel) and the
// sentinel credentials, never the servers'. Thread-safe.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/result.h"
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
  // `options` as parsed from a sentinel URL: its seeds are the sentinels. `tls` is needed for
  // Transport::tls and must outlive this object.
  Sentinels(const Options& options, const TlsContext* tls);

  // The primary's "host:port" as the first answering sentinel reports it
  // (SENTINEL get-master-addr-by-name). A sentinel that cannot be reached, refuses, or does not
  // know the primary is passed over; when none answers, a dial failure naming the last fault.
  base::Result<std::string, Failure> primaryAddress();

  // A connection to the first answering sentinel, subscribed to `channel` (RESP2: messages arrive
  // as arrays).
  base::Result<std::unique_ptr<Connection>, Failure> subscribe(const std::string& channel);

  const std::string& masterName() const { return masterName_; }

 private:
  // Opens and greets a connection to sentinel `index`.
  base::Result<std::unique_ptr<Connection>, Failure> connect(size_t index);
  // Tries `ask` (a connection to a sentinel in, a Result out) on each sentinel in order until one
  // succeeds; that one moves to the front, and its answer is given back.
  template <typename Ask>
  auto firstAnswer(Ask ask) -> std::invoke_result_t<Ask&, std::unique_ptr<Connection>&>;

  const std::string masterName_;
  const std::string secret_;        // the sentinel password, masked in every message
  std::vector<Options> sentinels_;  // connection settings, one per sentinel; never resized
  const TlsContext* tls_;
  std::mutex mutex_;
  std::vector<size_t> order_;  // indexes into sentinels_, the one to ask first in front
};

}  // namespace redis
