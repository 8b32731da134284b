// Round-trip rate of our Redis client against redis-benchmark, on one redis-server started here on
// a free loopback port: SET of 400-byte values with a one-hour expiry, then GET, at concurrency 1
// and 20 (threads sharing one client); then the same SETs pipelined from one thread against
// redis-benchmark with 512 commands in flight (-P 512). Prints operations per second and the ratio
// to redis-benchmark's figure for the same command, value size and concurrency.
//   redis_bench [requests per run, default 100000]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "redis/node_client.h"
#include "redis/testing/redis_server.h"
#include "redis/url.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kTimeLimit = 20s;  // per run, whatever the request count

// Operations per second for `requests` commands spread over `threads` threads.
double ours(redis::Client& client, const std::string& op, int threads, int requests) {
  std::string value(400, 'v');
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::atomic<bool> failed{false};
  auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = next++; i < requests && Clock::now() - start < kTimeLimit; i = next++) {
        std::string key = "key:" + std::to_string(i % 10000);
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

// SETs per second sent by one thread in pipelines of `batch` commands. The commands are built
// before the clock starts, as redis-benchmark builds its pipeline once.
double oursPipelined(redis::Client& client, int batch, int requests) {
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

// redis-benchmark's requests per second for one command, or 0 when it cannot be read.
double anchor(int port, const std::string& op, int clients, int requests, int pipeline = 1) {
  std::string command = "redis-benchmark -h 127.0.0.1 -p " + std::to_string(port) + " -t " + op +
                        " -d 400 -r 10000 -c " + std::to_string(clients) + " -n " +
                        std::to_string(requests) + " -P " + std::to_string(pipeline) + " -q 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  char line[512];
  double rate = 0;
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    std::string text(line);
    size_t colon = text.rfind(": ");
    if (colon != std::string::npos) rate = std::atof(text.c_str() + colon + 2);
  }
  ::pclose(pipe);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  int requests = argc > 1 ? std::atoi(argv[1]) : 100000;
  redis::testing::RedisServer server;
  auto options = redis::parseUrl(server.url());
  if (!options.ok()) return 1;
  redis::NodeClient client(*options);
  if (!client.ping().ok()) return 1;

  std::printf("%-4s %11s %14s %14s %7s\n", "op", "concurrency", "ours ops/s", "anchor ops/s", "ratio");
  for (int threads : {1, 20}) {
    for (std::string op : {"set", "get"}) {
      int count = threads == 1 ? requests / 4 : requests;
      double mine = ours(client, op, threads, count);
      double theirs = anchor(server.port(), op, threads, count);
      std::printf("%-4s %11d %14.0f %14.0f %7.2f\n", op.c_str(), threads, mine, theirs,
                  theirs > 0 ? mine / theirs : 0.0);
    }
  }
  constexpr int kBatch = 512;
  double mine = oursPipelined(client, kBatch, requests * 5);
  double theirs = anchor(server.port(), "set", 1, requests * 5, kBatch);
  std::printf("%-4s %11s %14.0f %14.0f %7.2f\n", "set", "1 x P512", mine, theirs, theirs > 0 ? mine / theirs : 0.0);
  return 0;
}
