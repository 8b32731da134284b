// Requests that wait on Redis hold no event loop: with the server on a single loop, other
// connections are answered while a write, a lookup that misses the cache or the readiness probe
// waits on a paused Redis server, and the waiting request is answered as usual once Redis goes on.

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry/peer_json.h"
#include "registry/testing/manual_clock.h"
#include "tests/http_client.h"
#include "tests/served_service.h"

namespace velquor {
namespace {

using testing::eventually;
using testing::HttpAnswer;
using testing::HttpClient;
using testing::listedIds;
using testing::ServedService;
using namespace std::chrono_literals;

constexpr size_t kOneLoop = 1;

std::string peerBody(const std::string& id) {
  return peerToJson(ServedService::samplePeer(id));
}

// Whether a connection to the local TCP port `port` holds bytes its server has not read yet: a
// command waits on a frozen Redis server.
bool unreadBytesAt(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const size_t portAt = local.find(':');
    const size_t receivedAt = queues.find(':');
    if (portAt == std::string::npos || receivedAt == std::string::npos || state != "01") continue;
    if (std::stoi(local.substr(portAt + 1), nullptr, 16) == port &&
        std::stoul(queues.substr(receivedAt + 1), nullptr, 16) > 0) {
      return true;
    }
  }
  return false;
}

std::future<HttpAnswer> sendAside(uint16_t port, std::string method, std::string target,
                                  std::string body = "") {
  return std::async(std::launch::async,
                    [=] { return HttpClient(port).send(method, target, body); });
}

// The loop serves another connection, and `waiting` is still unanswered afterwards.
void expectServedMeanwhile(uint16_t port, const std::vector<std::string>& listed,
                           std::future<HttpAnswer>& waiting) {
  HttpClient other(port);
  EXPECT_EQ(other.send("GET", "/health").status, 200);
  EXPECT_EQ(listedIds(other.send("GET", "/peers").body), listed);
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
}

TEST(RedisWaits, AWriteWaitingForRedisLeavesTheLoopServing) {
  struct Case {
    const char* method;
    const char* target;
    std::string body;
    int status;
    bool kept;  // Redis holds the answered record once answered; false: no copy
  };
  for (const Case& c : {Case{"POST", "/peers", peerBody("a"), 201, true},
                        Case{"DELETE", "/peers/a", "", 200, false}}) {
    SCOPED_TRACE(c.method);
    ServedService served(100, "velquor-1", kOneLoop);
    ASSERT_EQ(HttpClient(served.port()).send("POST", "/peers", peerBody("a")).status, 201);
    served.awaitStore();
    ASSERT_TRUE(served.store->command({"client", "pause", "10000", "write"}).ok());

    auto waiting = sendAside(served.port(), c.method, c.target, c.body);
    ASSERT_TRUE(eventually([&] { return served.service->store.pendingCount() == 1; }));
    expectServedMeanwhile(served.port(), {"a"}, waiting);

    ASSERT_TRUE(served.store->command({"client", "unpause"}).ok());
    const HttpAnswer answer = waiting.get();
    EXPECT_EQ(answer.status, c.status);
    // Answered once the write had its attempt: Redis holds what the answer says.
    auto stored = served.store->get("peer:a");
    ASSERT_TRUE(stored.ok());
    if (c.kept) {
      EXPECT_EQ(stored.value().value_or("") + "\n", answer.body);
    } else {
      EXPECT_EQ(stored.value(), std::nullopt);
    }
  }
}

TEST(RedisWaits, AReadWaitingForRedisLeavesTheLoopServing) {
  for (const char* target : {"/peers/b", "/ready"}) {
    SCOPED_TRACE(target);
    ServedService served(100, "velquor-1", kOneLoop);
    const HttpAnswer added = HttpClient(served.port()).send("POST", "/peers", peerBody("b"));
    ASSERT_EQ(added.status, 201);
    const std::string expected =
        target == std::string("/ready") ? "{\"status\":\"ready\"}\n" : added.body;
    served.awaitStore();
    served.redisServer.pause();

    auto waiting = sendAside(served.port(), "GET", target);
    ASSERT_TRUE(eventually([&] { return unreadBytesAt(served.redisServer.port()); }));
    expectServedMeanwhile(served.port(), {"b"}, waiting);

    served.redisServer.resume();
    const HttpAnswer answer = waiting.get();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, expected);
  }
}

}  // namespace
}  // namespace velquor
