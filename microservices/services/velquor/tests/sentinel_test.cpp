// The binary on a Sentinel deployment (a primary, a replica, three sentinels on loopback), through
// a redis+sentinel:// URL: the endpoints work, and through a failover with POSTs going on the
// service keeps answering, every write ends up on the new primary with each peer's latest
// version, and lookups answer that version.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "redis/node_client.h"
#include "redis/testing/sentinel_set.h"
#include "redis/url.h"
#include "tests/http_client.h"
#include "tests/service_process.h"

namespace velquor {
namespace {

using namespace std::chrono_literals;
using testing::freePort;
using testing::HttpClient;
using testing::ServiceProcess;

std::string peer(const std::string& id, int port) {
  return R"({"id":")" + id + R"(","address":"10.0.0.5","port":)" + std::to_string(port) +
         R"(,"node_id":"n","connected":true})";
}

redis::Options optionsFor(const std::string& url) {
  auto parsed = redis::parseUrl(url);
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  return parsed.ok() ? *parsed : redis::Options{};
}

using base::testing::eventually;

enum class Failover { forced, primaryKilled };

class SentinelService : public ::testing::TestWithParam<Failover> {};

TEST_P(SentinelService, KeepsAnsweringAndLosesNoWriteThroughAFailover) {
  redis::testing::SentinelSet set;
  const uint16_t port = freePort();
  ServiceProcess service({{"REDIS_URL", set.url()}, {"PORT", std::to_string(port)}, {"MAX_PEERS", "1000000"}});
  ASSERT_TRUE(service.waitForPort(port)) << service.log();
  HttpClient http(port);
  ASSERT_EQ(http.send("GET", "/ready").status, 200);
  ASSERT_EQ(http.send("POST", "/peers", peer("first", 1)).status, 201);
  auto found = http.send("GET", "/peers/first");
  ASSERT_EQ(found.status, 200);
  EXPECT_NE(found.body.find(R"("port":1)"), std::string::npos) << found.body;

  // POSTs go on: a new peer each time, and one peer updated each time.
  std::atomic<bool> stop{false};
  std::atomic<int> posted{0};
  std::atomic<int> refused{0};
  std::thread writer([&] {
    HttpClient client(port);
    for (int i = 0; !stop.load(); ++i) {
      bool ok = client.send("POST", "/peers", peer("w" + std::to_string(i), i)).status == 201 &&
                client.send("POST", "/peers", peer("hot", i)).status == 201;
      if (ok) {
        posted.store(i + 1);
      } else {
        ++refused;
      }
    }
  });
  // The service logs every POST: its standard error is read while waiting, lest the pipe fill up.
  const bool warm = eventually([&] {
    service.log();
    return posted.load() >= 50;
  });
  if (warm) {
    if (GetParam() == Failover::forced) {
      set.failover();
    } else {
      set.server(0).kill();
    }
  }
  const bool switched = warm && eventually([&] {
    service.log();
    return set.primaryIndex() == 1;
  }) && set.awaitPrimary(1);
  const int atSwitch = posted.load();
  const bool resumed = switched && eventually([&] {
    service.log();
    return posted.load() >= atSwitch + 100;
  });
  stop = true;
  writer.join();
  ASSERT_TRUE(warm && switched && resumed) << warm << switched << resumed << service.log();
  EXPECT_EQ(refused.load(), 0);  // the service answered every POST
  const int last = posted.load() - 1;

  // Every peer reaches the new primary, and the updated one in its latest version.
  redis::NodeClient primary(optionsFor(set.server(1).url()));
  EXPECT_TRUE(eventually([&] {
    auto hot = primary.get("peer:hot");
    return hot.ok() && hot->has_value() && hot->value().find(R"("port":)" + std::to_string(last) + ",") != std::string::npos;
  })) << primary.get("peer:hot")->value_or("(none)");
  // Writes that failed during the outage arrive with the retries.
  int missing = 0;
  EXPECT_TRUE(eventually([&] {
    service.log();
    missing = 0;
    for (int i = 0; i <= last; ++i) {
      auto stored = primary.get("peer:w" + std::to_string(i));
      if (!stored.ok() || !stored->has_value()) ++missing;
    }
    return missing == 0;
  })) << missing << " of " << last + 1 << " peers missing";

  auto hot = http.send("GET", "/peers/hot");
  ASSERT_EQ(hot.status, 200);
  EXPECT_NE(hot.body.find(R"("port":)" + std::to_string(last) + ","), std::string::npos) << hot.body;
  EXPECT_EQ(http.send("GET", "/ready").status, 200);
}

INSTANTIATE_TEST_SUITE_P(Failovers, SentinelService, ::testing::Values(Failover::forced, Failover::primaryKilled),
                         [](const auto& info) { return info.param == Failover::forced ? "Forced" : "PrimaryKilled"; });

}  // namespace
}  // namespace velquor
