#pragma once
// SentinelSet: a real Sentinel deployment for tests, on loopback: a primary, one replica of it, and
// three sentinels watching the primary under kMasterName with quorum 2 and short time limits
// (down after 300 ms), so that a failover takes about a second. The constructor returns once the
// sentinels know the replica and each other, ready to fail over. Not thread-safe: owned by one test.

#include <memory>
#include <string>
#include <vector>

#include "redis/testing/redis_server.h"

namespace redis::testing {

inline constexpr const char* kMasterName = "mymaster";

class SentinelSet {
 public:
  SentinelSet();
  ~SentinelSet();
  SentinelSet(const SentinelSet&) = delete;
  SentinelSet& operator=(const SentinelSet&) = delete;

  // "redis+sentinel://127.0.0.1:<p1>,127.0.0.1:<p2>,127.0.0.1:<p3>/mymaster"
  std::string url() const;
  // The two data servers; which one is the primary changes with a failover.
  RedisServer& server(size_t index) { return *servers_.at(index); }
  RedisServer& sentinel(size_t index) { return *sentinels_.at(index); }
  // The index of the server that the sentinels name as the primary now (-1: none answers).
  int primaryIndex();
  // Asks a sentinel for a failover (SENTINEL FAILOVER); throws when it refuses.
  void failover();
  // Waits (up to 20 s) until the sentinels name server `index` as the primary and it says it is one.
  bool awaitPrimary(size_t index);

 private:
  // One command to the server or sentinel at `port`, through redis-cli; its output.
  std::string cli(int port, const std::string& args);
  bool ready();

  std::vector<std::unique_ptr<RedisServer>> servers_;
  std::vector<std::unique_ptr<RedisServer>> sentinels_;
};

}  // namespace redis::testing
