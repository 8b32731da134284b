// The process frame, through the real binary: start-up against a real Redis server, the
// environment reaching the answers, the process-wide metrics registry on /metrics, the log lines,
// the graceful shutdown on SIGINT and SIGTERM, and the ways start-up can fail. The answers
// themselves are tested in-process (api_test.cpp, metrics_test.cpp).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <sstream>

#include <gtest/gtest.h>

#include "redis/testing/redis_server.h"
#include "tests/http_client.h"
#include "tests/service_process.h"

namespace velquor {
namespace {

using testing::freePort;
using testing::HttpClient;
using testing::ServiceProcess;
using namespace std::chrono_literals;

// The lines of a log, each checked for the "YYYY/MM/DD HH:MM:SS " stamp and returned without it.
std::vector<std::string> messagesOf(const std::string& log) {
  std::vector<std::string> messages;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::string shape = "dddd/dd/dd dd:dd:dd ";
    bool stamped = line.size() > shape.size();
    for (size_t i = 0; stamped && i < shape.size(); ++i) {
      stamped = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                : line[i] == shape[i];
    }
    messages.push_back(stamped ? line.substr(shape.size()) : "unstamped: " + line);
  }
  return messages;
}

std::map<std::string, std::string> environmentFor(const redis::testing::RedisServer& redisServer,
                                                  uint16_t port) {
  return {{"REDIS_URL", redisServer.url()}, {"PORT", std::to_string(port)}};
}

// NODE_ID and MAX_PEERS reach the answers, and /status reads the system clock.
TEST(Lifecycle, EnvironmentReachesTheAnswers) {
  redis::testing::RedisServer redisServer;
  const uint16_t port = freePort();
  auto environment = environmentFor(redisServer, port);
  environment["NODE_ID"] = "node<&>";
  environment["MAX_PEERS"] = "-3";
  ServiceProcess service(environment);
  ASSERT_TRUE(service.waitForPort(port)) << service.log();
  HttpClient client(port);

  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string status = client.send("GET", "/status").body;
  const std::string head =
      R"({"connected_peers":0,"max_peers":-3,"node_id":"node\u003c\u0026\u003e",)"
      R"("service":"velquor","timestamp":)";
  ASSERT_EQ(status.substr(0, head.size()), head);
  const long long stamp = std::stoll(status.substr(head.size()));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, before + 5);
  EXPECT_EQ(status.substr(status.find(",\"total_peers\"")),
            ",\"total_peers\":0,\"validator_peers\":0}\n");

  const auto refused = client.send("POST", "/peers", R"({"id":"a","connected":true})");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, "maximum number of peers reached (-3)\n");

  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0) << service.log();
}

// The binary serves the process-wide registry: the process and runtime collectors, the scrape
// handler's own metrics, and everything the service registers at start.
TEST(Lifecycle, MetricsServeTheProcessWideRegistry) {
  redis::testing::RedisServer redisServer;
  const uint16_t port = freePort();
  ServiceProcess service(environmentFor(redisServer, port));
  ASSERT_TRUE(service.waitForPort(port)) << service.log();
  HttpClient client(port);
  ASSERT_EQ(client.send("GET", "/health").status, 200);
  ASSERT_EQ(HttpClient(port).send("GET", "/x%zz").status, 400);  // refused by the server itself

  const std::string body = client.send("GET", "/metrics").body;
  for (const char* line : {
           "# TYPE process_start_time_seconds gauge",
           "# TYPE cpp_threads gauge",
           "promhttp_metric_handler_requests_in_flight 1",
           "velquor_total_peers 0",
           "velquor_store_pending_writes 0",
           "velquor_max_peers 100",
           R"(velquor_http_requests_total{code="200",method="GET",route="/health"} 1)",
           "velquor_http_malformed_requests_total 1",
           R"(velquor_http_limits_hit_total{limit="header"} 0)",
       }) {
    EXPECT_NE(body.find("\n" + std::string(line) + "\n"), std::string::npos) << line << "\n" << body;
  }

  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0) << service.log();
}

TEST(Lifecycle, StopsCleanlyOnInterruptAndTermination) {
  redis::testing::RedisServer redisServer;
  for (int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalNumber);
    const uint16_t port = freePort();
    ServiceProcess service(environmentFor(redisServer, port));
    ASSERT_TRUE(service.waitForPort(port)) << service.log();
    EXPECT_EQ(HttpClient(port).send("GET", "/health").status, 200);

    service.signal(signalNumber);
    ASSERT_EQ(service.waitForExit(), 0) << service.log();

    const std::vector<std::string> expected = {
        "Velquor Service starting on port " + std::to_string(port), "Shutting down server...",
        "Server exited"};
    EXPECT_EQ(messagesOf(service.log()), expected);
    EXPECT_EQ(service.log().back(), '\n');
  }
}

TEST(Lifecycle, RequestInProgressHoldsTheShutdownUntilTheDeadline) {
  redis::testing::RedisServer redisServer;
  const uint16_t port = freePort();
  ServiceProcess service(environmentFor(redisServer, port));
  ASSERT_TRUE(service.waitForPort(port)) << service.log();

  // A POST whose body has not fully arrived keeps its connection active. The server's
  // "100 Continue" shows that it has read the header: the request is in progress from then on.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string head =
      "POST /peers HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\nExpect: 100-continue\r\n\r\n";
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  const timeval patience{60, 0};  // a read that gets nothing for a minute fails the test
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience), 0);
  const std::string proceed = "HTTP/1.1 100 Continue\r\n\r\n";
  std::string received;
  for (char byte = 0; received.size() < proceed.size() && ::read(fd, &byte, 1) == 1;) received += byte;
  ASSERT_EQ(received, proceed);
  const std::string partial = "{\"id\":";
  ASSERT_EQ(::write(fd, partial.data(), partial.size()), static_cast<ssize_t>(partial.size()));

  service.signal(SIGINT);
  ASSERT_TRUE(service.waitForLog("Shutting down server...")) << service.log();
  std::this_thread::sleep_for(500ms);
  service.signal(SIGINT);  // a second request changes nothing
  EXPECT_FALSE(service.waitForExit(25s).has_value()) << service.log();

  EXPECT_EQ(service.waitForExit(10s), 1) << service.log();
  EXPECT_NE(service.log().find("Server forced to shutdown: context deadline exceeded\n"),
            std::string::npos)
      << service.log();
  EXPECT_EQ(service.log().find("Server exited"), std::string::npos);
  ::close(fd);
}

TEST(Lifecycle, SecondSignalDuringAShortShutdownChangesNothing) {
  redis::testing::RedisServer redisServer;
  const uint16_t port = freePort();
  ServiceProcess service(environmentFor(redisServer, port));
  ASSERT_TRUE(service.waitForPort(port)) << service.log();
  HttpClient idle(port);
  EXPECT_EQ(idle.send("GET", "/health").status, 200);

  service.signal(SIGTERM);
  service.signal(SIGINT);
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0) << service.log();
}

TEST(Lifecycle, PortZeroListensOnAChosenPort) {
  redis::testing::RedisServer redisServer;
  ServiceProcess service({{"REDIS_URL", redisServer.url()}, {"PORT", "0"}});
  ASSERT_TRUE(service.waitForLog("Velquor Service starting on port 0\n")) << service.log();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(service.waitForExit(0ms).has_value()) << service.log();
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0) << service.log();
}

TEST(Lifecycle, ListenFailuresAreFatal) {
  redis::testing::RedisServer redisServer;
  const uint16_t busyPort = freePort();
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(busyPort);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);

  for (const std::string& port : {std::string("127.0.0.1:8086"), std::to_string(busyPort)}) {
    SCOPED_TRACE(port);
    ServiceProcess service({{"REDIS_URL", redisServer.url()}, {"PORT", port}});
    EXPECT_EQ(service.waitForExit(), 1) << service.log();
    const std::string log = service.log();
    const size_t start = log.find("Velquor Service starting on port " + port + "\n");
    const size_t failure = log.find("Server failed to start: ");
    EXPECT_NE(start, std::string::npos) << log;
    EXPECT_NE(failure, std::string::npos) << log;
    EXPECT_LT(start, failure) << log;
  }
  ::close(holder);
}

TEST(Lifecycle, StartUpFailuresNameTheCauseAndNeverThePassword) {
  const uint16_t deadRedisPort = freePort();
  const struct {
    std::string url;
    std::string expected;
  } cases[] = {
      {"redis://127.0.0.1:" + std::to_string(deadRedisPort),
       "Failed to create velquor service: failed to connect to Redis: "},
      {"ftp://127.0.0.1:6379", "Failed to create velquor service: failed to parse Redis URL: "
                               "redis: invalid URL scheme: ftp\n"},
      {"redis://127.0.0.1:6379/x", "failed to parse Redis URL: redis: invalid database number: "
                                   "\"x\"\n"},
      {"redis://127.0.0.1:6379/?foo=1&bar=2",
       "failed to parse Redis URL: redis: unexpected option: bar, foo\n"},
      {"redis://user:s3cretpw@127.0.0.1:abc/", "failed to parse Redis URL: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const uint16_t port = freePort();
    ServiceProcess service({{"REDIS_URL", c.url}, {"PORT", std::to_string(port)}});
    EXPECT_EQ(service.waitForExit(30s), 1) << service.log();
    const std::string log = service.log();
    EXPECT_NE(log.find(c.expected), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cretpw"), std::string::npos) << log;
    EXPECT_EQ(log.find("starting on port"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace velquor
