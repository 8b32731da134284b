/*
 * Starts the data servers and sentinels as RedisServer objects and learns their state by running
 * redis-cli in a shell and searching the printed replies. The constructor starts the primary
 * first, since its port goes into the settings of the others, and then polls ready(). A test that
 * moves the primary calls failover() and then awaitPrimary(), which polls primaryIndex().
 * Positions in servers_ stay fixed while the roles change.
 */
#include "redis/testing/sentinel_set.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace redis::testing {
namespace {

using namespace std::chrono_literals;

// A command that cannot start gives an empty string and the exit status is dropped, so callers
// notice a failure only as text that lacks what they search for.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

template <class Condition>
bool within(std::chrono::milliseconds limit, Condition condition) {
  for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

}  // namespace

SentinelSet::SentinelSet() {
  servers_.push_back(std::make_unique<RedisServer>());
  const int primaryPort = servers_[0]->port();
  servers_.push_back(std::make_unique<RedisServer>(
      ServerConfig{{"replicaof 127.0.0.1 " + std::to_string(primaryPort), "repl-diskless-sync yes",
                    "repl-diskless-sync-delay 0", "repl-ping-replica-period 1"}}));
  for (int i = 0; i < 3; ++i) {
    // The sentinels are told only of the primary; they find the replica and each other through it,
    // which takes time and is what ready() checks.
    sentinels_.push_back(std::make_unique<RedisServer>(ServerConfig{
        {"sentinel monitor " + std::string(kMasterName) + " 127.0.0.1 " + std::to_string(primaryPort) + " 2",
         "sentinel down-after-milliseconds " + std::string(kMasterName) + " 300",
         "sentinel failover-timeout " + std::string(kMasterName) + " 2000",
         "sentinel parallel-syncs " + std::string(kMasterName) + " 1"},
        false, 0, true}));
  }
  if (!within(30s, [&] { return ready(); })) throw std::runtime_error("the sentinels did not get ready");
}

// Sentinels stop first, so that none of them sees the data servers go away and starts a failover
// during teardown.
SentinelSet::~SentinelSet() {
  for (auto& sentinel : sentinels_) sentinel->stop();
}

std::string SentinelSet::url() const {
  std::string url = "redis+sentinel://";
  for (size_t i = 0; i < sentinels_.size(); ++i) {
    if (i > 0) url += ",";
    url += "127.0.0.1:" + std::to_string(sentinels_[i]->port());
  }
  return url + "/" + kMasterName;
}

// Into a pipe redis-cli prints raw replies, one element per line, and the searches in the callers
// rely on that form.
std::string SentinelSet::cli(int port, const std::string& args) {
  return run("redis-cli -h 127.0.0.1 -p " + std::to_string(port) + " " + args + " 2>/dev/null");
}

bool SentinelSet::ready() {
  const std::string replicaPort = std::to_string(servers_[1]->port());
  for (auto& sentinel : sentinels_) {
    std::string replicas = cli(sentinel->port(), std::string("sentinel replicas ") + kMasterName);
    if (replicas.find(replicaPort) == std::string::npos) return false;
    // The replica must be linked (master-link-status ok) to be a candidate.
    std::string info = cli(servers_[1]->port(), "info replication");
    if (info.find("master_link_status:up") == std::string::npos) return false;
    std::string known = cli(sentinel->port(), std::string("sentinel sentinels ") + kMasterName);
    size_t others = 0;
    // The entry of each other sentinel begins with a "name" line. The first entry has no newline
    // before it, so this loop misses it and the check below adds it: two others count as 1 + 1.
    for (size_t at = known.find("\nname\n"); at != std::string::npos; at = known.find("\nname\n", at + 1)) ++others;
    if (known.rfind("name\n", 0) == 0) ++others;
    if (others < 2) return false;
  }
  return true;
}

// The first running sentinel whose answer names a known port decides; agreement among the
// sentinels is not checked.
int SentinelSet::primaryIndex() {
  for (auto& sentinel : sentinels_) {
    if (!sentinel->running()) continue;
    std::string answer = cli(sentinel->port(), std::string("sentinel get-master-addr-by-name ") + kMasterName);
    for (size_t i = 0; i < servers_.size(); ++i) {
      if (answer.find("\n" + std::to_string(servers_[i]->port())) != std::string::npos) return static_cast<int>(i);
    }
  }
  return -1;
}

// Only the first running sentinel is asked. Its OK means that the failover was accepted, not that
// it is over, so awaitPrimary() has to follow.
void SentinelSet::failover() {
  for (auto& sentinel : sentinels_) {
    if (!sentinel->running()) continue;
    std::string answer = cli(sentinel->port(), std::string("sentinel failover ") + kMasterName);
    if (answer.rfind("OK", 0) == 0) return;
    throw std::runtime_error("SENTINEL FAILOVER refused: " + answer);
  }
  throw std::runtime_error("no sentinel running");
}

bool SentinelSet::awaitPrimary(size_t index) {
  return within(20s, [&] {
    if (primaryIndex() != static_cast<int>(index)) return false;
    return cli(servers_[index]->port(), "role").rfind("master", 0) == 0;
  });
}

}  // namespace redis::testing
