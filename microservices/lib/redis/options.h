#pragma once
// Options: every setting of the Redis client, each with the value in force when nothing sets it.
// Durations follow one convention: a negative value means "none" (no limit, no pause, never),
// zero means "the default shown here". Plain value type, safe to copy between threads (copies share
// the counter of refused replies).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace redis {

using Duration = std::chrono::nanoseconds;

enum class Transport { tcp, tls, unixSocket };

// How the servers are found: one server at `address`; a primary named `masterName` found through
// the sentinels at `seeds`; or a cluster whose nodes are found from the seed nodes at `seeds`.
enum class Topology { server, sentinel, cluster };

struct Options {
  Topology topology = Topology::server;
  // Sentinel and cluster: the sentinels or seed nodes, each "host:port" (an IPv6 host in brackets).
  std::vector<std::string> seeds;
  std::string masterName;            // sentinel: the primary's name at the sentinels
  std::string sentinelUsername;      // sentinel: credentials for the sentinels themselves
  std::string sentinelPassword;      // used only when hasSentinelPassword
  bool hasSentinelPassword = false;

  Transport transport = Transport::tcp;
  // "host:port" for tcp and tls (an IPv6 host in brackets), the socket path for unixSocket.
  std::string address = "localhost:6379";
  // Host part of the address without brackets: the TLS server name and the name verified.
  std::string host = "localhost";

  std::string username;      // empty: "default" when a password is given
  std::string password;      // used only when hasPassword
  bool hasPassword = false;

  int protocol = 3;          // below 2 means 3
  int64_t database = 0;      // selected in the handshake when above 0
  std::string clientName;    // empty: no name is set

  int maxRetries = 3;                                         // negative: none (one attempt)
  Duration minRetryBackoff = std::chrono::milliseconds(8);    // negative: no pause
  Duration maxRetryBackoff = std::chrono::milliseconds(512);  // negative: no pause

  Duration dialTimeout = std::chrono::seconds(5);   // not positive: 5 s
  Duration readTimeout = std::chrono::seconds(3);   // negative: no limit
  Duration writeTimeout = Duration::zero();         // zero: the read limit; negative: no limit

  bool poolFifo = false;             // false: most recently used idle connection first
  int poolSize = 0;                  // not positive: 10 for every logical processor available
  Duration poolTimeout = Duration::zero();  // not positive: read limit + 1 s, 30 s without one
  int minIdleConns = 0;              // idle connections kept open in advance
  int maxIdleConns = 0;              // not positive: no cap
  int maxActiveConns = 0;            // not positive: no cap
  Duration connMaxIdleTime = std::chrono::minutes(30);  // negative: never closed for idling
  Duration connMaxLifetime = Duration::zero();          // not positive: no age limit

  // Period of the background re-dial while connection attempts keep failing.
  Duration redialPeriod = std::chrono::seconds(1);
  // Consecutive time-outs (of a command, or of a new connection's greeting) that open the breaker
  // as failed connection attempts do, until the background re-dial gets an answer from the server;
  // not positive: time-outs never open it. Not read from the URL: the cluster client sets it for
  // its nodes, where a stopped node still accepts connections and only its silence shows.
  int timeoutsToOpenBreaker = 0;

  // The largest value a GET may bring back; a larger one fails its connection. By default the
  // largest value Redis itself takes (proto-max-bulk-len).
  int64_t maxValueBytes = int64_t{512} << 20;
  // Replies refused for passing their bound (see reply_bounds.h), counted by every connection made
  // with these options or a copy of them (sentinels, cluster nodes, listeners). A Client sets one
  // up when none is given.
  std::shared_ptr<std::atomic<uint64_t>> refusedReplies;
};

// The settings as the client applies them: defaults filled in, "none" kept negative.
struct EffectiveSettings {
  int protocol;
  int poolSize;
  int maxRetries;
  Duration dialTimeout;
  Duration readTimeout;
  Duration writeTimeout;
  Duration poolTimeout;
};
EffectiveSettings effectiveSettings(const Options& options);

// "host:port", the host in brackets when it holds ":".
std::string joinHostPort(const std::string& host, std::string_view port);
// The host of "host:port" (an IPv6 host in brackets), without brackets.
std::string hostOfAddress(const std::string& address);

// 10 for every logical processor that the process may run on.
int defaultPoolSize();

}  // namespace redis
