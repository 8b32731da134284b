// Warm restart: the table filled at start from the copies an earlier run left in Redis. Through the
// real binary: valid, undecodable and surplus copies, and the default (off). In-process on a
// hand-moved clock: the sweep ages restored peers from their stored last_seen.

#include <signal.h>

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/testing/capture_stderr.h"
#include "redis/node_client.h"
#include "redis/testing/fake_sentinel.h"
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

// SETs of `count` copies "p0000"... whose last_seen grows with their number.
std::vector<std::vector<std::string>> numberedCopies(int count) {
  std::vector<std::vector<std::string>> sets;
  for (int i = 0; i < count; ++i) {
    const std::string id = fmt::format("p{:04}", i);
    sets.push_back({"set", "peer:" + id,
                    copyOf(id, fmt::format("2025-05-26T{:02}:{:02}:00Z", i / 60, i % 60))});
  }
  return sets;
}

std::unique_ptr<redis::Client> clientFor(const redis::testing::RedisServer& server) {
  return redis::connect(redis::parseUrl(server.url()).value());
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
  for (const auto& result : redis->pipeline(numberedCopies(1200))) ASSERT_TRUE(result);

  Started restoring = startService(redisServer, {{"RESTORE_PEERS", "true"}});
  ASSERT_TRUE(restoring.process->waitForLog("Restored 100 peers from Redis (1100 skipped)\n"))
      << restoring.process->log();
  std::vector<std::string> kept = records(HttpClient(restoring.port).send("GET", "/peers").body);
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept.front().substr(0, 13), R"({"id":"p1100")");
  EXPECT_EQ(kept.back().substr(0, 13), R"({"id":"p1199")");
  stop(restoring);
}

// More copies than room: the scan holds no more than the room at any moment (see RecentPeers)
// and ends with the most recently seen.
TEST(RestoreInProcess, ScanKeepsTheMostRecentCopiesWithinTheRoom) {
  redis::testing::RedisServer redisServer;
  auto redis = clientFor(redisServer);
  for (const auto& result : redis->pipeline(numberedCopies(1200))) ASSERT_TRUE(result);
  auto found = scanStoredPeers(*redis, 100);
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_EQ(found->peers.size(), 100u);
  EXPECT_EQ(found->peers.front().ID, "p1199");
  EXPECT_EQ(found->peers.back().ID, "p1100");
  EXPECT_EQ(found->leftOut, 1100);
  EXPECT_EQ(found->undecodable, 0);
  EXPECT_GE(found->pages, 3);
  EXPECT_TRUE(found->stoppedBy.empty());
}

// A server whose cursor does not come back to 0 for 1000 pages, each naming the same key: the
// scan stops at its bound of pages, or of time, with what it found.
TEST(RestoreInProcess, ScanStopsAtItsBoundOfPagesOrTime) {
  std::atomic<int> scans{0};
  redis::testing::FakeNode node([&](const std::vector<std::string>& command) -> std::optional<std::string> {
    using redis::testing::bulk;
    if (command[0] == "scan") {
      const bool last = ++scans >= 1000;
      return "*2\r\n" + bulk(last ? "0" : "7") + "*1\r\n" + bulk("peer:a");
    }
    if (command[0] == "get") return bulk(copyOf("a", "2025-05-26T09:00:00Z"));
    return std::nullopt;
  });
  struct Case {
    ScanBounds bounds;
    int64_t pages;
    std::string stoppedBy;
  };
  const Case cases[] = {
      {{.maxPages = 50, .maxTime = 600s}, 50, "50 pages"},
      {{.maxPages = 100000, .maxTime = 0s}, 0, "0 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stoppedBy);
    scans = 0;
    redis::NodeClient client(redis::parseUrl(node.url()).value());
    auto found = scanStoredPeers(client, 100, c.bounds);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found->pages, c.pages);
    EXPECT_EQ(found->stoppedBy, c.stoppedBy);
    EXPECT_EQ(found->peers.size(), c.pages > 0 ? 1u : 0u);  // the same key every time: one peer
  }
}

TEST(RestoreInProcess, AStoppedScanIsLoggedAndRestoresWhatItFound) {
  testing::ServiceFixture f;
  for (const auto& result : f.store->pipeline(numberedCopies(1200))) ASSERT_TRUE(result);
  const std::string log = base::testing::captureStderr(
      [&] { f.service->restorePeers({.maxPages = 1, .maxTime = 600s}); });
  EXPECT_NE(log.find("Restore stopped scanning Redis after 1 pages (bound: 1 pages); the peers found so "
                     "far are restored\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(f.service->registry.records().size(), 100u);
  EXPECT_NE(log.find("Restored 100 peers from Redis ("), std::string::npos) << log;
}

TEST(RestoreInProcess, SweepAgesRestoredPeersFromTheirStoredLastSeen) {
  testing::ServiceFixture f;  // its clock reads 2025-05-26T09:40:42+02:00 (07:40:42Z)
  ASSERT_TRUE(f.store->set("peer:quiet", copyOf("quiet", "2025-05-26T07:34:02Z"), 3600s));  // 400 s
  ASSERT_TRUE(f.store->set("peer:stale", copyOf("stale", "2025-05-26T07:08:00Z"), 3600s));  // 1962s
  ASSERT_TRUE(f.store->set("peer:fresh", copyOf("fresh", "2025-05-26T07:40:00Z"), 3600s));  // 42 s
  f.service->restorePeers();
  ASSERT_EQ(f.service->registry.records().size(), 3u);

  f.service->sweepOnce();
  ASSERT_EQ(f.service->registry.records().size(), 2u);
  EXPECT_FALSE(f.service->registry.record("quiet").value().Connected);
  EXPECT_EQ(f.service->registry.record("quiet").value().ConnectionAge, 400);
  EXPECT_TRUE(f.service->registry.record("fresh").value().Connected);
  EXPECT_EQ(f.service->registry.record("fresh").value().ConnectionAge, 42);
}

}  // namespace
}  // namespace velquor
