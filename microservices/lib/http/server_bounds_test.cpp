// The server's bounds on what a client can hold: thousands of idle connections cost no thread, an
// answer the client never takes ends its connection, and the lingering close after a refusal ends
// after its bytes or its time, whichever comes first.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/descriptor_limit.h"
#include "http/server_test_support.h"

namespace http {
namespace {

using namespace std::chrono_literals;
using test::Client;
using test::ServerTest;
using SteadyClock = std::chrono::steady_clock;

const std::string kGet = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";

void hello(const Request&, Response& response) { response.body = "hello"; }

// A field of /proc/self/status, such as "Threads" or "VmRSS" (in kB).
long processStatus(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

TEST_F(ServerTest, ThousandsOfIdleConnectionsCostNoThread) {
  constexpr size_t kConnections = 3000;
  ASSERT_TRUE(base::raiseDescriptorLimit().ok());
  if (base::softDescriptorLimit() < 2 * kConnections + 200) {
    GTEST_SKIP() << "needs " << 2 * kConnections + 200 << " descriptors";
  }
  ServerOptions options;
  options.loops = 2;
  start(hello, options);
  // One connection per loop starts its thread before the count is taken.
  Client first(port());
  Client second(port());
  for (Client* client : {&first, &second}) {
    client->send(kGet);
    ASSERT_EQ(client->read().status, 200);
  }
  const long threadsBefore = processStatus("Threads");
  const long residentBefore = processStatus("VmRSS");

  std::vector<std::unique_ptr<Client>> clients;
  for (size_t i = 0; i < kConnections; ++i) {
    clients.push_back(std::make_unique<Client>(port()));
    ASSERT_TRUE(clients.back()->connected()) << i;
  }
  for (auto& client : clients) ASSERT_EQ(client->send(kGet), kGet.size());
  for (auto& client : clients) ASSERT_EQ(client->read().body, "hello");
  EXPECT_EQ(processStatus("Threads"), threadsBefore);
  std::cout << kConnections << " kept-alive connections after a request each: "
            << processStatus("Threads") << " threads, resident memory "
            << (processStatus("VmRSS") - residentBefore) / 1024 << " MiB more (client included)\n";
  EXPECT_EQ(counts(), test::Counts{});  // none evicted or refused
}

TEST_F(ServerTest, AnAnswerTheClientNeverTakesClosesItsConnection) {
  // More than the sockets' buffers on both sides hold, so the last bytes never go out.
  auto body = std::make_shared<const std::string>(64 << 20, 'a');
  ServerOptions options;
  options.limits.answerTimeout = 300ms;
  options.limits.maxConnections = 1;  // the stalled answer holds the only place while it lasts
  start([body](const Request&, Response& response) { response.sharedBody = body; }, options);
  Client stalled(port());
  stalled.send(kGet);

  // The place is free again once the stalled connection is closed: a newcomer is served.
  bool served = false;
  for (auto deadline = SteadyClock::now() + 60s; !served && SteadyClock::now() < deadline;) {
    Client newcomer(port());
    newcomer.send("HEAD / HTTP/1.1\r\nHost: h\r\n\r\n");
    served = newcomer.read(false).status == 200;
  }
  EXPECT_TRUE(served);
  // The stalled client finds the end of its connection before the end of the answer (what reached
  // its buffers may be lost to a reset).
  EXPECT_LT(stalled.readExactly(body->size() + 1024).size(), body->size());
}

TEST_F(ServerTest, TheLingeringCloseEndsAfterItsBytesOrItsTime) {
  struct Case {
    const char* name;
    std::chrono::milliseconds lingerTimeout;
    size_t lingerBytes;
    size_t piece;  // the client sends pieces of this size ...
    std::chrono::milliseconds gap;  // ... this far apart, until the connection fails
  };
  const Case cases[] = {
      // Neither bound would end it on its own within the test's time.
      {"bytes: a flood", std::chrono::hours(1), 64 * 1024, 16 * 1024, 0ms},
      {"time: a byte now and then", 300ms, size_t{1} << 40, 1, 20ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions options;
    options.limits.lingerTimeout = c.lingerTimeout;
    options.limits.lingerBytes = c.lingerBytes;
    start(hello, options);
    Client client(port());
    client.send("GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n");
    Client::Reply refusal = client.read();
    EXPECT_EQ(refusal.status, 431);
    EXPECT_TRUE(refusal.has("Connection: close\r\n"));
    // The server goes on reading for a while, then closes; the client's sends fail after that.
    const std::string piece(c.piece, 'x');
    bool ended = false;
    for (auto deadline = SteadyClock::now() + 60s; !ended && SteadyClock::now() < deadline;) {
      ended = client.send(piece) < piece.size();
      std::this_thread::sleep_for(c.gap);
    }
    EXPECT_TRUE(ended);
    TearDown();
  }
}

}  // namespace
}  // namespace http
