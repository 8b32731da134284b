// Warm restart: the table filled at start from the copies an earlier run left in Redis. Through the
// real binary: valid, undecodable and surplus copies, and the default (off). In-process on a
// hand-moved clock: the sweep ages restored peers from their stored last_seen.

#include <signal.h>

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "redis/testing/redis_server.h"
#include "redis/url.h"
#include "store/restore.h"
#include "tests/http_client.h"
#include "tests/service_fixture.h"
#include "tests/service_process.h"

namespace velquor {
namespace {

using testing::freePort;
using testing::HttpClient;
using testing::ServiceProcess;
using namespace std::chrono_literals;

std::string copyOf(const std::string& id, const std::string& lastSeen) {
  return R"({"id":")" + id + R"(","address":"10.0.0.1","port":7400,"node_id":"n","connected":true,)"
         R"("last_seen":")" + lastSeen + R"(","version":"1.0","latency_ms":5,"uptime":99.5,)"
         R"("is_validator":false,"stake":1,"subnet_ids":["s"],"connection_age_seconds":12})";
}

std::unique_ptr<redis::Client> clientFor(const redis::testing::RedisServer& server) {
  return std::make_unique<redis::Client>(redis::parseUrl(server.url()).value());
}

// The records of a list body, sorted.
std::vector<std::string> records(std::string body) {
  std::vector<std::string> out;
  if (body.size() < 3) return out;
  body = body.substr(1, body.size() - 3);  // without "[", "]" and the line feed
  for (size_t start = 0; start < body.size();) {
    size_t end = body.find(R"(},{"id")", start);
    end = end == std::string::npos ? body.size() : end + 1;
    out.push_back(body.substr(start, end - start));
    start = end + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Started {
  std::unique_ptr<ServiceProcess> process;
  uint16_t port = 0;
};

Started startService(const redis::testing::RedisServer& redisServer,
                     std::map<std::string, std::string> environment) {
  Started started;
  started.port = freePort();
  environment["REDIS_URL"] = redisServer.url();
  environment["PORT"] = std::to_string(started.port);
  started.process = std::make_unique<ServiceProcess>(environment);
  EXPECT_TRUE(started.process->waitForPort(started.port)) << started.process->log();
  return started;
}

void stop(Started& started) {
  started.process->signal(SIGTERM);
  EXPECT_EQ(started.process->waitForExit(), 0) << started.process->log();
}

TEST(Restore, ValidCopiesEnterMostRecentFirstAndTheRestAreSkipped) {
  redis::testing::RedisServer redisServer;
  auto redis = clientFor(redisServer);
  const std::vector<std::pair<std::string, std::string>> copies = {
      {"peer:old", copyOf("old", "2025-05-26T09:00:00Z")},
      {"peer:mid", copyOf("mid", "2025-05-26T10:00:00+02:00")},  // 08:00Z: older still
      {"peer:new", copyOf("new", "2025-05-26T09:30:00.5Z")},
      {"peer:newest", copyOf("newest", "2025-05-26T09:45:00Z")},
      {"peer:broken", "{\"id\":\"broken\",\"port\":\"80\"}"},
      {"peer:elsewhere", copyOf("another-id", "2025-05-26T09:59:00Z")},
      {"peer:", "null"},  // decodes as the empty record, whose id matches this key
      {"other:x", copyOf("x", "2025-05-26T09:59:00Z")},
  };
  for (const auto& [key, value] : copies) ASSERT_TRUE(redis->set(key, value, 3600s));

  // Off by default: the table starts empty.
  Started plain = startService(redisServer, {});
  EXPECT_EQ(HttpClient(plain.port).send("GET", "/peers").body, "[]\n");
  stop(plain);
  EXPECT_EQ(plain.process->log().find("Restored"), std::string::npos);

  Started restoring = startService(redisServer, {{"RESTORE_PEERS", "true"}, {"MAX_PEERS", "4"}});
  ASSERT_TRUE(restoring.process->waitForLog("Restored 4 peers from Redis (3 skipped)\n"))
      << restoring.process->log();
  HttpClient client(restoring.port);
  // As stored (last_seen with its offset, connection age); the empty record, never seen, is the
  // surplus one.
  std::vector<std::string> expected = {copies[0].second, copies[1].second, copies[2].second,
                                       copies[3].second};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(records(client.send("GET", "/peers").body), expected);
  EXPECT_EQ(client.send("GET", "/peers/best?count=1").status, 200);
  stop(restoring);
}

TEST(Restore, ScansEveryPageAndKeepsThePeerLimit) {
  redis::testing::RedisServer redisServer;
  auto redis = clientFor(redisServer);
  std::vector<std::vector<std::string>> sets;
  for (int i = 0; i < 1200; ++i) {
    const std::string id = fmt::format("p{:04}", i);
    sets.push_back({"set", "peer:" + id,
                    copyOf(id, fmt::format("2025-05-26T{:02}:{:02}:00Z", i / 60, i % 60))});
  }
  for (const auto& result : redis->pipeline(sets)) ASSERT_TRUE(result);

  Started restoring = startService(redisServer, {{"RESTORE_PEERS", "true"}});
  ASSERT_TRUE(restoring.process->waitForLog("Restored 100 peers from Redis (1100 skipped)\n"))
      << restoring.process->log();
  std::vector<std::string> kept = records(HttpClient(restoring.port).send("GET", "/peers").body);
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept.front().substr(0, 13), R"({"id":"p1100")");
  EXPECT_EQ(kept.back().substr(0, 13), R"({"id":"p1199")");
  stop(restoring);
}

TEST(RestoreInProcess, SweepAgesRestoredPeersFromTheirStoredLastSeen) {
  testing::ServiceFixture f;  // its clock reads 2025-05-26T09:40:42+02:00 (07:40:42Z)
  ASSERT_TRUE(f.store->set("peer:quiet", copyOf("quiet", "2025-05-26T07:34:02Z"), 3600s));  // 400 s
  ASSERT_TRUE(f.store->set("peer:stale", copyOf("stale", "2025-05-26T07:08:00Z"), 3600s));  // 1962s
  ASSERT_TRUE(f.store->set("peer:fresh", copyOf("fresh", "2025-05-26T07:40:00Z"), 3600s));  // 42 s
  restorePeers(*f.service);
  ASSERT_EQ(f.service->peers.size(), 3u);

  f.service->sweepOnce();
  ASSERT_EQ(f.service->peers.size(), 2u);
  EXPECT_FALSE(f.service->peers.at("quiet").Connected);
  EXPECT_EQ(f.service->peers.at("quiet").ConnectionAge, 400);
  EXPECT_TRUE(f.service->peers.at("fresh").Connected);
  EXPECT_EQ(f.service->peers.at("fresh").ConnectionAge, 42);
}

}  // namespace
}  // namespace velquor
