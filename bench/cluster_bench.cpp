// Throughput of our cluster client on a Redis Cluster of three primaries (each with a replica),
// against our single-server client on one redis-server, both started here on loopback and measured
// in the same run: SET of 400-byte values with a one-hour expiry, then GET, at concurrency 1 and
// 20 (threads sharing one client), then SETs pipelined from one thread in batches of 512 (spread
// over the three primaries by the cluster client). Prints operations per second and the ratio
// cluster / single server. The machine's cores are shared by all seven servers and the client, so
// the ratio shows the client's routing cost, not the cluster's capacity. Other work on the machine
// shifts single runs, so each figure is the best of three runs taken in turns. A last table gives
// the routing's own cost: the cluster client against a plain client connected straight to the
// primary of the keys, which share one hash tag.
//   cluster_bench [requests per run, default 100000]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "redis/node_client.h"
#include "redis/cluster_client.h"
#include "redis/cluster_slot.h"
#include "redis/testing/redis_cluster.h"
#include "redis/testing/redis_server.h"
#include "redis/url.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kTimeLimit = 20s;  // per run, whatever the request count

// Operations per second for `requests` commands spread over `threads` threads, on keys `prefix`
// followed by a number.
template <class AnyClient>
double rate(AnyClient& client, const std::string& op, int threads, int requests, const std::string& prefix = "key:") {
  std::string value(400, 'v');
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::atomic<bool> failed{false};
  auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = next++; i < requests && Clock::now() - start < kTimeLimit; i = next++) {
        std::string key = prefix + std::to_string(i % 10000);
        bool ok = op == "set" ? client.set(key, value, 3600s).ok() : client.get(key).ok();
        if (!ok) failed = true;
        ++done;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed) std::fprintf(stderr, "some %s commands failed\n", op.c_str());
  return done / seconds;
}

// SETs per second sent by one thread in pipelines of `batch` commands, built before the clock starts.
template <class AnyClient>
double pipelinedRate(AnyClient& client, int batch, int requests) {
  std::string value(400, 'v');
  std::vector<std::vector<std::vector<std::string>>> batches(10000 / batch + 1);
  for (size_t b = 0; b < batches.size(); ++b) {
    for (int i = 0; i < batch; ++i) {
      batches[b].push_back({"set", "key:" + std::to_string((b * batch + i) % 10000), value, "ex", "3600"});
    }
  }
  int done = 0;
  bool failed = false;
  auto start = Clock::now();
  for (size_t b = 0; done < requests && Clock::now() - start < kTimeLimit; b = (b + 1) % batches.size()) {
    for (const auto& result : client.pipeline(batches[b])) failed = failed || !result.ok();
    done += batch;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed) std::fprintf(stderr, "some pipelined set commands failed\n");
  return done / seconds;
}

// The best of three runs of each, taken in turns.
template <class Run>
void compare(const std::string& op, const std::string& concurrency, Run run) {
  double cluster = 0;
  double single = 0;
  for (int round = 0; round < 3; ++round) {
    single = std::max(single, run(false));
    cluster = std::max(cluster, run(true));
  }
  std::printf("%-9s %11s %14.0f %14.0f %7.2f\n", op.c_str(), concurrency.c_str(), cluster, single,
              single > 0 ? cluster / single : 0.0);
}


}  // namespace

int main(int argc, char** argv) {
  int requests = argc > 1 ? std::atoi(argv[1]) : 100000;
  redis::testing::RedisServer server;
  auto options = redis::parseUrl(server.url());
  if (!options.ok()) return 1;
  redis::NodeClient single(*options);
  if (!single.ping().ok()) return 1;

  redis::testing::RedisCluster cluster;
  redis::Options clusterOptions;
  clusterOptions.topology = redis::Topology::cluster;
  clusterOptions.seeds = cluster.addresses();
  redis::ClusterClient sharded(clusterOptions);
  if (!sharded.ping().ok()) return 1;

  std::printf("%-9s %11s %14s %14s %7s\n", "op", "concurrency", "cluster ops/s", "single ops/s", "ratio");
  for (int threads : {1, 20}) {
    for (std::string op : {"set", "get"}) {
      int count = threads == 1 ? requests / 4 : requests;
      compare(op, std::to_string(threads), [&](bool onCluster) {
        return onCluster ? rate(sharded, op, threads, count) : rate(single, op, threads, count);
      });
    }
  }
  constexpr int kBatch = 512;
  compare("set", "1 x P512", [&](bool onCluster) {
    return onCluster ? pipelinedRate(sharded, kBatch, requests * 5) : pipelinedRate(single, kBatch, requests * 5);
  });

  // The routing's own cost: keys of one hash tag, through the cluster client and through a plain
  // client connected straight to the primary that serves the tag.
  const std::string tagged = "{bench}:";
  redis::Options direct = clusterOptions;
  direct.topology = redis::Topology::server;
  direct.address = cluster.addresses()[cluster.primaryOf(redis::keySlot(tagged))];
  redis::NodeClient primary(direct);
  std::printf("\nsame keys on one primary  %14s %14s %7s\n", "cluster client", "plain client", "ratio");
  for (int threads : {1, 20}) {
    for (std::string op : {"set", "get"}) {
      int count = threads == 1 ? requests / 4 : requests;
      compare(op + " {tag}", std::to_string(threads), [&](bool onCluster) {
        return onCluster ? rate(sharded, op, threads, count, tagged) : rate(primary, op, threads, count, tagged);
      });
    }
  }
  return 0;
}
