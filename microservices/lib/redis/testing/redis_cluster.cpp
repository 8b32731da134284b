/*
 * Starts six cluster-enabled servers, joins them with redis-cli and waits until they agree that
 * the cluster is healthy. Servers and clients are kept in parallel vectors, so one index names a
 * node in both. Lookups by slot or node id ask running nodes directly and translate the answer
 * back to that index. Startup and lookup failures surface as exceptions, whereas the health check
 * treats a failed command as a reason to poll again.
 */
#include "redis/testing/redis_cluster.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "redis/url.h"

namespace redis::testing {
namespace {

bool contains(const Reply& reply, std::string_view text) {
  return reply.isString() && reply.str.find(text) != std::string::npos;
}

}  // namespace

RedisCluster::RedisCluster() {
  for (size_t i = 0; i < kNodes; ++i) {
    ServerConfig config;
    // The bus port is named: by default it is the port plus 10000, which may be taken or too high.
    // Another process may take it before the node binds it: then the node starts with another.
    for (int attempt = 1;; ++attempt) {
      config.lines = {"cluster-enabled yes", "cluster-port " + std::to_string(freePort()),
                      "cluster-config-file nodes.conf", "cluster-node-timeout 500",
                      "cluster-replica-validity-factor 0", "shutdown-timeout 0"};
      try {
        servers_.push_back(std::make_unique<RedisServer>(config));
        break;
      } catch (const std::runtime_error&) {
        if (attempt >= 5) throw;
      }
    }
    auto options = parseUrl(servers_.back()->url());
    if (!options) throw std::runtime_error(options.error());
    options->maxRetries = -1;
    clients_.push_back(std::make_unique<NodeClient>(*options));
  }
  std::string command = "redis-cli --cluster create";
  for (const std::string& address : addresses()) command += " " + address;
  // With six nodes, one replica each leaves three primaries. Confirmation is given up front, and
  // stderr is merged so that the exception below can show it.
  command += " --cluster-replicas 1 --cluster-yes 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run redis-cli");
  std::string output;
  char buffer[4096];
  // Reads to end of file before pclose, since redis-cli could block on a full pipe if its output
  // were left unread.
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) output.append(buffer, n);
  if (::pclose(pipe) != 0) throw std::runtime_error("redis-cli --cluster create failed: " + output);
  waitHealthy();
}

RedisCluster::~RedisCluster() {
  // Clients go first, while the servers they are connected to still exist.
  clients_.clear();
  servers_.clear();
}

std::vector<std::string> RedisCluster::addresses() const {
  std::vector<std::string> out;
  for (const auto& server : servers_) out.push_back("127.0.0.1:" + std::to_string(server->port()));
  return out;
}

Reply RedisCluster::call(size_t node, std::vector<std::string> args) {
  auto reply = clients_[node]->command(std::move(args));
  if (!reply) throw std::runtime_error("node " + std::to_string(node) + ": " + reply.error().message);
  return std::move(reply).value();
}

size_t RedisCluster::nodeWithId(const std::string& id) {
  for (size_t i = 0; i < kNodes; ++i) {
    // The running check comes first because call() throws when a node fails, which would end the
    // search early.
    if (servers_[i]->running() && call(i, {"cluster", "myid"}).str == id) return i;
  }
  throw std::runtime_error("no running node has id " + id);
}

size_t RedisCluster::primaryOf(int slot) {
  for (size_t i = 0; i < kNodes; ++i) {
    if (!servers_[i]->running()) continue;
    Reply slots = call(i, {"cluster", "slots"});
    for (const Reply& range : slots.elements) {
      // Each range holds its first slot, its last slot, then the primary; both ends are inclusive,
      // so a range of 0 to 5460 matches slot 5460 but not 5461.
      if (range.elements.size() >= 3 && range.elements[0].integer <= slot && slot <= range.elements[1].integer) {
        const Reply& primary = range.elements[2];
        int port = static_cast<int>(primary.elements[1].integer);
        // All nodes share the loopback address, so the port alone tells which server is meant.
        for (size_t j = 0; j < kNodes; ++j) {
          if (servers_[j]->port() == port) return j;
        }
      }
    }
    break;  // the first running node's view
  }
  throw std::runtime_error("no primary serves slot " + std::to_string(slot));
}

void RedisCluster::waitHealthy(int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    bool healthy = true;
    for (size_t i = 0; i < kNodes && healthy; ++i) {
      if (!servers_[i]->running()) continue;
      // Uses the client directly instead of call(), so an error while the cluster settles means
      // another round, not an exception.
      auto info = clients_[i]->command({"cluster", "info"});
      healthy = info && contains(*info, "cluster_state:ok") && contains(*info, "cluster_slots_assigned:16384");
      if (!healthy) break;
      auto replication = clients_[i]->command({"info", "replication"});
      // A primary passes by its role alone; a replica passes only once its link to the primary is
      // up.
      healthy = replication && (contains(*replication, "role:master") || contains(*replication, "master_link_status:up"));
    }
    if (healthy) return;
    // Checked only after an unhealthy round, so at least one full check is made even with a limit
    // of zero seconds.
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the cluster did not become healthy");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace redis::testing
