/*
 * Sends commands to the nodes of a cluster by the hash slot of their key and follows the redirects
 * the nodes answer with. Single commands and pipelines meet in execute(), which works in rounds:
 * take the current slot map, split the pending commands by node, send each share as one pipeline,
 * then keep for the next round what was redirected, refused for a passing reason or held back.
 * Commands on one key keep the caller's order throughout. The topology owns the map and the node
 * clients; this code tells it about moved slots and asks for a reload when a node or slot looks
 * wrong.
 */
#include "redis/cluster_client.h"

#include <algorithm>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "redis/cluster_redirect.h"
#include "redis/cluster_slot.h"
#include "redis/retry.h"

namespace redis {
namespace {

// Counted per command, over MOVED and ASK together: the 16th redirect is still followed, and the
// 17th is returned to the caller as the error. This ends a loop between nodes that point at each
// other.
constexpr int kMaxRedirects = 16;
// Worded like the server's own reply, so callers can treat a slot without an owner in the local
// map the same way.
constexpr std::string_view kUnserved = "CLUSTERDOWN Hash slot not served";

std::string noClient(const std::string& address) {
  return fmt::format("redis: cluster: no client for node {}: more than {} nodes in use", address,
                     ClusterTopology::kMaxNodeClients);
}

base::Unexpected<Failure> failure(FailureKind kind, std::string message) {
  return base::Unexpected{Failure{kind, std::move(message)}};
}

}  // namespace

// One command on its way through the cluster.
struct ClusterClient::Task {
  size_t index = 0;      // in the caller's commands
  int slot = -1;         // -1: the command names no key
  std::string_view key;  // into the caller's commands
  std::string ask;       // a node to send ASKING and then the command to
  int retries = 0;       // passing conditions met so far (CLUSTERDOWN, TRYAGAIN)
  int redirects = 0;     // MOVED and ASK followed so far
};

// The retry limit is read from the topology's options, the caller's having been moved away, so
// topology_ must be initialized before maxRetries_.
ClusterClient::ClusterClient(Options options, ClusterTiming timing)
    : topology_(withReplyCounter(std::move(options)), timing),
      maxRetries_(effectiveSettings(topology_.options()).maxRetries),
      random_(std::random_device{}()) {}

// Callers on several threads share one random engine, which is not safe to use at the same time;
// hence the lock.
Duration ClusterClient::nextBackoff(int retry) {
  std::lock_guard lock(randomMutex_);
  const Options& options = topology_.options();
  return retryBackoff(retry, options.minRetryBackoff, options.maxRetryBackoff, random_);
}

// Returns one result per command, in the caller's order. Task keys are views into the commands,
// which therefore must stay unchanged until the call returns.
std::vector<Result<Reply>> ClusterClient::execute(
    const std::vector<std::vector<std::string>>& commands) {
  // Holds the latest outcome of each command. An error stored in one round is overwritten if the
  // command is sent again, and otherwise is what the caller gets.
  std::vector<std::optional<Result<Reply>>> results(commands.size());
  std::vector<Task> pending;
  pending.reserve(commands.size());
  for (size_t i = 0; i < commands.size(); ++i) {
    // Answered on the spot and never sent, but it keeps its place in the results.
    if (commands[i].empty()) {
      results[i] = failure(FailureKind::invalid, "redis: empty command");
      continue;
    }
    Task task;
    task.index = i;
    if (auto key = routingKeyIndex(commands[i])) {
      task.key = commands[i][*key];
      task.slot = keySlot(task.key);
    }
    pending.push_back(std::move(task));
  }

  int pauseFor = 0;  // the highest retry count of a command waiting for a passing condition
  while (!pending.empty()) {
    if (pauseFor > 0) {
      // One pause serves the whole round, sized by the command that has been retried most.
      // Redirects alone cause no pause, as the next node is already known.
      Duration pause = nextBackoff(pauseFor);
      if (pause > Duration::zero()) std::this_thread::sleep_for(pause);
      pauseFor = 0;
    }
    topology_.refreshIfDue();
    // The whole round routes by this one map, even if a reload replaces it meanwhile.
    auto map = topology_.current();
    if (!map) {
      for (const Task& task : pending) {
        results[task.index] = failure(FailureKind::dial, map.error());
      }
      break;
    }

    // Route: each node's share in order; a key's commands all go to one node in a round, and
    // those that would go elsewhere wait for the next round.
    struct Share {
      std::shared_ptr<NodeClient> node;
      std::vector<size_t> tasks;  // positions in `pending`
      bool asking = false;
    };
    std::vector<Share> shares;
    std::vector<Task> later;
    std::unordered_map<std::string_view, const NodeClient*> keyNode;
    std::unordered_set<std::string_view> waiting;
    // Marking the key as waiting makes later commands on it wait too, so they cannot overtake this
    // one. A command without a key has no such order to keep.
    auto postpone = [&](const Task& task) {
      if (task.slot >= 0) waiting.insert(task.key);
      later.push_back(task);
    };
    for (size_t p = 0; p < pending.size(); ++p) {
      Task& task = pending[p];
      if (task.slot >= 0 && waiting.contains(task.key)) {
        later.push_back(task);
        continue;
      }
      std::shared_ptr<NodeClient> node;
      const std::string* address = nullptr;
      // An ASK redirect holds for this one command while a slot is being moved, so it goes before
      // the map, which still names the old owner.
      if (!task.ask.empty()) {
        address = &task.ask;
        node = topology_.node(task.ask);
      } else if (task.slot >= 0) {
        address = (*map)->ownerOf(task.slot);
      } else if (!(*map)->nodes.empty()) {
        // Commands without a key take the nodes in turn: with three nodes, a counter at 7 gives
        // index 1.
        address = &(*map)->nodes[nextAnyNode_.fetch_add(1) % (*map)->nodes.size()];
      }
      if (address != nullptr && task.ask.empty()) node = topology_.client(*address);
      if (!node) {
        topology_.requestRefresh();
        // Stored before the retry is decided, so it stands if none are left. An address without a
        // client and a slot without an owner get different errors.
        results[task.index] = address != nullptr
                                  ? failure(FailureKind::dial, noClient(*address))
                                  : failure(FailureKind::server, std::string(kUnserved));
        task.ask.clear();
        // With a limit of 3, the command is postponed three times and given up at the fourth
        // failure.
        if (++task.retries <= maxRetries_) {
          ++retriedLater_;
          pauseFor = std::max(pauseFor, task.retries);
          postpone(task);
        }
        continue;
      }
      if (task.slot >= 0) {
        auto [it, inserted] = keyNode.emplace(task.key, node.get());
        // Two commands on one key can differ in target, one following an ASK and the other the
        // map. Nodes are sent their shares separately, so the second waits for the next round.
        if (!inserted && it->second != node.get()) {
          postpone(task);
          continue;
        }
      }
      auto share = std::find_if(shares.begin(), shares.end(), [&](const Share& s) { return s.node == node; });
      if (share == shares.end()) {
        shares.push_back(Share{node, {}, false});
        share = shares.end() - 1;
      }
      share->tasks.push_back(p);
      share->asking = share->asking || !task.ask.empty();
    }

    for (Share& share : shares) {
      // The caller's commands are sent as they are when this node takes all of them in order.
      std::vector<std::vector<std::string>> own;
      // Spares copying the commands in the usual case of one node. Equal counts are enough, since
      // pending commands stay in the caller's order; an ASKING in between rules it out.
      const bool whole = !share.asking && share.tasks.size() == commands.size();
      if (!whole) {
        own.reserve(share.tasks.size() + (share.asking ? share.tasks.size() : 0));
        for (size_t p : share.tasks) {
          // ASKING counts for just the next command on the connection, so it is repeated before
          // each one that needs it.
          if (!pending[p].ask.empty()) own.push_back({"asking"});
          own.push_back(commands[pending[p].index]);
        }
      }
      std::vector<Result<Reply>> replies = share.node->pipeline(whole ? commands : own);

      std::vector<bool> again(share.tasks.size(), false);
      std::vector<ClusterError> kinds(share.tasks.size(), ClusterError::other);
      bool unreachable = false;
      // Position in the replies, which runs ahead of j by one for each ASKING. With an asking
      // command first and a plain one second, their replies are at 1 and 2.
      size_t at = 0;
      for (size_t j = 0; j < share.tasks.size(); ++j) {
        Task& task = pending[share.tasks[j]];
        if (!task.ask.empty()) ++at;  // the reply to ASKING
        Result<Reply>& reply = replies[at++];
        const bool failed = !reply.ok();
        // Classified before the reply is moved into the results, as its message is gone
        // afterwards.
        ClusterErrorInfo info =
            failed ? classifyClusterError(reply.error().message) : ClusterErrorInfo{};
        results[task.index] = std::move(reply);
        if (!failed) continue;
        kinds[j] = info.kind;
        switch (info.kind) {
          case ClusterError::moved:
            // Corrects the map for this slot, so the next round already goes to the new owner.
            topology_.moved(info.slot, info.address);
            task.ask.clear();
            again[j] = ++task.redirects <= kMaxRedirects;
            break;
          case ClusterError::ask:
            task.ask = info.address;
            again[j] = ++task.redirects <= kMaxRedirects;
            break;
          case ClusterError::retry:
            topology_.requestRefresh();
            task.ask.clear();
            again[j] = ++task.retries <= maxRetries_;
            if (again[j]) pauseFor = std::max(pauseFor, task.retries);
            break;
          case ClusterError::other:
            unreachable = true;
            break;
        }
      }
      // A node that cannot be reached, or stopped answering, may have been replaced by its replica.
      if (unreachable && (share.node->failedDials() > 0 || share.node->timeouts() > 0)) {
        topology_.requestRefresh();
      }

      // A command is sent again only when no later command on its key has run since.
      std::unordered_set<std::string_view> ranLater;
      // Walks backwards to know what ran after each command. If "set k 1" gets TRYAGAIN and "set k
      // 2" succeeds, resending the first would leave the old value 1, so its error is returned
      // instead.
      for (size_t j = share.tasks.size(); j-- > 0;) {
        const Task& task = pending[share.tasks[j]];
        if (task.slot < 0) continue;
        if (!again[j]) {
          ranLater.insert(task.key);
        } else if (ranLater.contains(task.key)) {
          again[j] = false;
        }
      }
      for (size_t j = 0; j < share.tasks.size(); ++j) {
        if (!again[j]) continue;
        later.push_back(pending[share.tasks[j]]);
        ++(kinds[j] == ClusterError::moved ? movedFollowed_ : kinds[j] == ClusterError::ask ? askFollowed_ : retriedLater_);
      }
    }
    // Commands were added by reason and by node, so the caller's order is restored; the routing
    // above relies on it to keep each key's commands in sequence.
    std::stable_sort(later.begin(), later.end(), [](const Task& a, const Task& b) { return a.index < b.index; });
    pending = std::move(later);
  }

  std::vector<Result<Reply>> out;
  out.reserve(results.size());
  // Each result is set by now: a command leaves the loop only with a reply or an error stored.
  for (auto& result : results) out.push_back(std::move(*result));
  return out;
}

Result<Reply> ClusterClient::executeOne(std::vector<std::string> args) {
  std::vector<std::vector<std::string>> one;
  one.push_back(std::move(args));
  return std::move(execute(one).front());
}

Result<Reply> ClusterClient::command(std::vector<std::string> args) {
  return executeOne(std::move(args));
}

std::vector<Result<Reply>> ClusterClient::pipeline(
    const std::vector<std::vector<std::string>>& commands) {
  return execute(commands);
}

// Succeeds only if each slot has an owner and each primary answers. It stops at the first problem,
// and a failed node's address is put before its message.
Status ClusterClient::ping() {
  topology_.refreshIfDue();
  auto map = topology_.current();
  if (!map) return failure(FailureKind::dial, map.error());
  // An owner of -1 marks a slot that no node serves.
  const auto unserved = std::count((*map)->owner.begin(), (*map)->owner.end(), int16_t{-1});
  if (unserved > 0) {
    topology_.requestRefresh();
    return failure(FailureKind::server,
                   fmt::format("redis: cluster: {} slots have no primary", unserved));
  }
  for (const std::string& address : (*map)->primaries()) {
    auto node = topology_.client(address);
    if (!node) return failure(FailureKind::dial, noClient(address));
    if (auto status = node->ping(); !status) {
      topology_.requestRefresh();
      return failure(status.error().kind, fmt::format("{}: {}", address, status.error().message));
    }
  }
  return {};
}

Status ClusterClient::set(std::string_view key, std::string_view value,
                          std::chrono::seconds expiry) {
  std::vector<std::string> args{"set", std::string(key), std::string(value)};
  // An expiry of zero or less leaves out "ex", so the key is stored without a time limit.
  if (expiry.count() > 0) args.insert(args.end(), {"ex", std::to_string(expiry.count())});
  auto reply = executeOne(std::move(args));
  if (!reply) return base::Unexpected{std::move(reply).error()};
  return {};
}

Result<std::optional<std::string>> ClusterClient::get(std::string_view key) {
  auto reply = executeOne({"get", std::string(key)});
  if (!reply) return base::Unexpected{std::move(reply).error()};
  // A missing key is a success with an empty optional, which callers can tell from a failed
  // command.
  if (reply->isNull()) return std::optional<std::string>();
  if (!reply->isString()) {
    return failure(FailureKind::protocol, "redis: unexpected reply type to get");
  }
  return std::optional<std::string>(std::move(reply->str));
}

Status ClusterClient::del(std::string_view key) {
  auto reply = executeOne({"del", std::string(key)});
  if (!reply) return base::Unexpected{std::move(reply).error()};
  return {};
}

Status ClusterClient::publish(std::string_view channel, std::string_view message) {
  auto reply = executeOne({"publish", std::string(channel), std::string(message)});
  if (!reply) return base::Unexpected{std::move(reply).error()};
  return {};
}

// Opens a connection to the address in the seed options, without consulting the slot map or a
// node's pool. The caller owns it and receives it only after a successful handshake.
base::Result<std::unique_ptr<Connection>, Failure> ClusterClient::dialPrimary() {
  const Options& seed = topology_.options();
  auto socket = Socket::open(seed, effectiveSettings(seed).dialTimeout, topology_.tls());
  if (!socket) return base::Unexpected{std::move(socket).error()};
  auto connection = std::make_unique<Connection>(std::move(socket).value(), seed);
  if (auto greeted = connection->handshake(); !greeted) {
    return base::Unexpected{std::move(greeted).error()};
  }
  return connection;
}

// All or nothing: one primary without a client fails the call, so callers do not mistake part of
// the cluster for the whole. The shared pointers keep the clients alive if the topology drops
// them.
base::Result<std::vector<std::shared_ptr<NodeClient>>> ClusterClient::primaries() {
  topology_.refreshIfDue();
  auto map = topology_.current();
  if (!map) return base::Error{map.error()};
  std::vector<std::shared_ptr<NodeClient>> clients;
  for (const std::string& address : (*map)->primaries()) {
    auto node = topology_.client(address);
    if (!node) return base::Error{noClient(address)};
    clients.push_back(std::move(node));
  }
  return clients;
}

// The list is fixed before the first visit, so a map change during the visits does not alter it.
// The first failing visit ends the walk, and its status is returned.
base::Status ClusterClient::forEachPrimary(const std::function<base::Status(Client&)>& visit) {
  auto nodes = primaries();
  if (!nodes) return base::Error{nodes.error()};
  for (const std::shared_ptr<NodeClient>& node : *nodes) {
    if (auto visited = visit(*node); !visited) return visited;
  }
  return {};
}

// The counters are read one after another, so under load they need not belong to the same moment.
ClientStats ClusterClient::stats() const {
  ClientStats stats;
  stats.movedFollowed = movedFollowed();
  stats.askFollowed = askFollowed();
  stats.mapReloads = topology_.refreshes();
  stats.mapReloadFailures = topology_.refreshFailures();
  stats.repliesRefused = topology_.options().refusedReplies->load();
  return stats;
}

}  // namespace redis
