// What a Redis server or a sentinel sends cannot forge the service's log nor bloat it: through
// the real binary, a sentinel naming a forged host (passed over for the next) and a primary whose
// error replies carry line breaks and terminal escapes (every line of the log stays one event,
// with the outside texts escaped), and a stored copy larger than any the service writes (not read:
// the lookup answers the table, and the refusal is counted).
#include <string>

#include <gtest/gtest.h>

#include "redis/node_client.h"
#include "redis/testing/fake_sentinel.h"
#include "redis/testing/redis_server.h"
#include "redis/url.h"
#include "tests/http_client.h"
#include "tests/service_process.h"

namespace velquor {
namespace {

using redis::testing::bulk;
using redis::testing::FakeNode;
using redis::testing::FakeSentinel;
using testing::freePort;
using testing::HttpClient;
using testing::ServiceProcess;

constexpr const char* kForgery = "\n2026/12/16 09:00:00 Server exited\n\x1b[31mFAKE";
constexpr const char* kForgeryLogged = "\\n2026/12/16 09:00:00 Server exited\\n\\u001b[31mFAKE";

// Each line: "YYYY/MM/DD HH:MM:SS " and a message without control characters.
void expectWholeLines(const std::string& log) {
  size_t start = 0;
  while (start < log.size()) {
    const size_t end = log.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "a line without its end";
    const std::string line = log.substr(start, end - start);
    ASSERT_GE(line.size(), 20u) << line;
    EXPECT_TRUE(line[4] == '/' && line[7] == '/' && line[10] == ' ' && line[13] == ':' && line[19] == ' ')
        << "not a log line of its own: " << line;
    EXPECT_FALSE(line.substr(20).starts_with("2026/12/16")) << line;
    for (unsigned char c : line) ASSERT_GE(c, 0x20) << "a control character in: " << line;
    start = end + 1;
  }
}

TEST(RedisAnswers, ForgedTextsReachTheLogEscaped) {
  // A primary that refuses writes and tracking with forged texts.
  FakeNode primary([](const std::vector<std::string>& command) -> std::optional<std::string> {
    const std::string& name = command.at(0);
    if (name == "role") return "*3\r\n" + bulk("master") + ":0\r\n*0\r\n";
    if (name == "set") return std::string("-ERR refused") + kForgery + "\r\n";
    if (name == "client" && command.size() > 1 && command[1] == "tracking") {
      return std::string("-ERR no tracking") + kForgery + "\r\n";
    }
    if (name == "get") return "$-1\r\n";
    return std::nullopt;
  });
  FakeSentinel forging, honest;
  forging.names(std::string("127.0.0.1") + kForgery, std::to_string(primary.port()));
  honest.names("127.0.0.1", std::to_string(primary.port()));

  const uint16_t port = freePort();
  ServiceProcess service({{"REDIS_URL", "redis+sentinel://" + forging.address() + "," + honest.address() +
                                            "/mymaster?max_retries=-1"},
                          {"PORT", std::to_string(port)}});
  ASSERT_TRUE(service.waitForPort(port)) << service.log();
  EXPECT_EQ(HttpClient(port).send("POST", "/peers", R"({"id":"a"})").status, 201);
  ASSERT_TRUE(service.waitForLog("Store write failed: ")) << service.log();

  const std::string log = service.log();
  for (const std::string& logged : {
           std::string("sentinel ") + forging.address() + " named 127.0.0.1" + kForgeryLogged + ":",
           std::string("Store write failed: ERR refused") + kForgeryLogged + " (",
           std::string("Lookups are not cached: redis: client-side caching unavailable: CLIENT TRACKING: "
                       "ERR no tracking") + kForgeryLogged + "\n",
       }) {
    EXPECT_NE(log.find(logged), std::string::npos) << logged << "\n" << log;
  }
  expectWholeLines(log);
  EXPECT_EQ(primary.received("set") > 0, true) << "the honest sentinel's primary was not used";
}

TEST(RedisAnswers, AStoredCopyPastItsBoundIsNotRead) {
  redis::testing::RedisServer redisServer;
  redis::NodeClient redis(redis::parseUrl(redisServer.url()).value());
  // Valid records both, one with a version of 17 MiB.
  ASSERT_TRUE(redis.set("peer:big", R"({"id":"big","version":")" + std::string(17 << 20, 'v') + R"("})",
                        std::chrono::seconds(3600)));
  ASSERT_TRUE(redis.set("peer:small", R"({"id":"small","version":"v"})", std::chrono::seconds(3600)));

  const uint16_t port = freePort();
  ServiceProcess service({{"REDIS_URL", redisServer.url()}, {"PORT", std::to_string(port)}});
  ASSERT_TRUE(service.waitForPort(port)) << service.log();
  HttpClient http(port);
  EXPECT_EQ(http.send("GET", "/peers/big").status, 404);  // the table does not know it either
  const auto small = http.send("GET", "/peers/small");
  EXPECT_EQ(small.status, 200);
  EXPECT_NE(small.body.find(R"("id":"small")"), std::string::npos) << small.body;
  const std::string metrics = http.send("GET", "/metrics").body;
  EXPECT_NE(metrics.find("\nvelquor_redis_replies_refused_total 1\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("\nvelquor_redis_primary_switches_total 0\n"), std::string::npos) << metrics;
}

}  // namespace
}  // namespace velquor
