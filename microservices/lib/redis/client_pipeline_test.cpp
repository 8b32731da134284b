// Pipelines against a real redis-server: order, error replies, and faults in the middle of a batch
// (the server closing the connection, a proxy cutting it after a number of bytes).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "redis/node_client.h"
#include "redis/testing/redis_server.h"
#include "redis/url.h"

namespace redis {
namespace {

using namespace std::chrono_literals;
using Commands = std::vector<std::vector<std::string>>;
using testing::RedisServer;

Options optionsFor(const std::string& url) {
  auto parsed = parseUrl(url);
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  return parsed.ok() ? *parsed : Options{};
}

// Store writes as the service sends them: SET with a one-hour expiry and DEL over a few keys, with
// the value each key must end with.
struct Writes {
  Commands commands;
  std::map<std::string, std::optional<std::string>> last;
};

Writes storeWrites(int count, int keys, unsigned seed) {
  std::mt19937 random(seed);
  Writes writes;
  for (int i = 0; i < count; ++i) {
    std::string key = "peer:" + std::to_string(random() % keys);
    if (random() % 4 == 0) {
      writes.commands.push_back({"del", key});
      writes.last[key] = std::nullopt;
    } else {
      std::string value = "{\"id\":\"" + key + "\",\"write\":" + std::to_string(i) + "}";
      writes.commands.push_back({"set", key, value, "ex", "3600"});
      writes.last[key] = value;
    }
  }
  return writes;
}

void expectAllOk(const std::vector<Result<Reply>>& results, size_t count) {
  ASSERT_EQ(results.size(), count);
  for (size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i].ok()) << i << ": " << results[i].error().message;
  }
}

void expectStored(const RedisServer& server, const Writes& writes) {
  NodeClient reader(optionsFor(server.url()));
  for (const auto& [key, value] : writes.last) {
    auto stored = reader.get(key);
    ASSERT_TRUE(stored.ok()) << stored.error().message;
    EXPECT_EQ(*stored, value) << key;
  }
}

void flush(const RedisServer& server) {
  NodeClient client(optionsFor(server.url()));
  ASSERT_TRUE(client.command({"flushall"}).ok());
}

TEST(ClientPipeline, KeepsOrderSoTheLastWriteOfEveryKeyWins) {
  RedisServer server;
  NodeClient client(optionsFor(server.url()));
  Writes writes = storeWrites(5000, 64, 1);
  auto results = client.pipeline(writes.commands);
  expectAllOk(results, writes.commands.size());
  for (size_t i = 0; i < results.size(); ++i) {
    bool set = writes.commands[i][0] == "set";
    EXPECT_EQ(results[i]->type, set ? Reply::Type::simpleString : Reply::Type::integer) << i;
  }
  expectStored(server, writes);
  for (const auto& [key, value] : writes.last) {
    if (!value) continue;
    auto ttl = client.command({"ttl", key});
    ASSERT_TRUE(ttl.ok());
    EXPECT_GT(ttl->integer, 3500);
    break;
  }
  EXPECT_TRUE(client.pipeline({}).empty());
}

TEST(ClientPipeline, AnErrorReplyIsThatCommandsAlone) {
  RedisServer server(testing::ServerConfig{{"requirepass Pw9secret"}});
  NodeClient client(optionsFor("redis://:Pw9secret@" + server.url().substr(8)));
  Commands commands = {
      {"set", "k", "1"},
      {"lpush", "k", "x"},  // the wrong type
      {"set", "k", "2"},
      {},
      {"nosuch", "Pw9secret"},  // the server quotes the arguments of an unknown command
      {"get", "k"},
  };
  auto results = client.pipeline(commands);
  ASSERT_EQ(results.size(), commands.size());
  EXPECT_TRUE(results[0].ok());
  ASSERT_FALSE(results[1].ok());
  EXPECT_EQ(results[1].error().message.rfind("WRONGTYPE ", 0), 0u) << results[1].error().message;
  EXPECT_TRUE(results[2].ok());
  ASSERT_FALSE(results[3].ok());
  EXPECT_EQ(results[3].error().message, "redis: empty command");
  ASSERT_FALSE(results[4].ok());
  EXPECT_EQ(results[4].error().message.find("Pw9secret"), std::string::npos) << results[4].error().message;
  ASSERT_TRUE(results[5].ok());
  EXPECT_EQ(results[5]->str, "2");
}

// The connection kills itself in the middle of a batch: the server answers the kill, closes the
// connection and runs nothing after it; the rest goes again on a new connection.
TEST(ClientPipeline, ServerClosingTheConnectionMidBatch) {
  RedisServer server;
  NodeClient client(optionsFor(server.url() + "?pool_size=1"));
  auto id = client.command({"client", "id"});
  ASSERT_TRUE(id.ok());
  Writes writes = storeWrites(3000, 50, 2);
  Commands commands = writes.commands;
  commands.insert(commands.begin() + 1700, {"client", "kill", "id", std::to_string(id->integer), "skipme", "no"});
  auto results = client.pipeline(commands);
  expectAllOk(results, commands.size());
  EXPECT_EQ(results[1700]->integer, 1);
  expectStored(server, writes);
  auto after = client.command({"client", "id"});
  ASSERT_TRUE(after.ok());
  EXPECT_NE(after->integer, id->integer);
}

// A proxy on loopback in front of a server. Connection n (from 0) is cut after cuts[n].up bytes
// from the client or cuts[n].down bytes from the server have passed; later ones pass everything.
// Serves one connection at a time, as one pipeline uses them.
class CuttingProxy {
 public:
  struct Cut {
    size_t up = SIZE_MAX;
    size_t down = SIZE_MAX;
  };

  CuttingProxy(int target, std::vector<Cut> cuts) : target_(target), cuts_(std::move(cuts)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  ~CuttingProxy() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_.load(); }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  void serve() {
    while (!stop_) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      size_t n = static_cast<size_t>(connections_++);
      relay(client, n < cuts_.size() ? cuts_[n] : Cut{});
    }
  }

  // Passes at most `budget` bytes of what `from` sends on to `to`; false at the end of either.
  static bool pass(int from, int to, size_t& budget) {
    char buffer[8192];
    ssize_t got = ::recv(from, buffer, sizeof(buffer), 0);
    if (got <= 0) return false;
    size_t allowed = std::min(static_cast<size_t>(got), budget);
    for (size_t sent = 0; sent < allowed;) {
      ssize_t n = ::send(to, buffer + sent, allowed - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    budget -= allowed;
    return allowed == static_cast<size_t>(got);
  }

  void relay(int client, Cut cut) {
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(target_);
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      while (!stop_) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(fds, 2, 100) < 0) break;
        if (fds[0].revents != 0 && !pass(client, server, cut.up)) break;
        if (fds[1].revents != 0 && !pass(server, client, cut.down)) break;
      }
    }
    ::close(server);
    ::close(client);
  }

  int target_;
  std::vector<Cut> cuts_;
  int listener_;
  int port_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST(ClientPipeline, ConnectionCutAnywhereResendsWhatIsUnansweredInOrder) {
  using Cut = CuttingProxy::Cut;
  struct Case {
    const char* name;
    std::vector<Cut> cuts;
  };
  // The handshake takes about 150 bytes up and 200 down; a batch of 512 writes about 40 KiB up and
  // 2.5 KiB down.
  const Case cases[] = {
      {"in the handshake", {{.up = 20}}},
      {"in the handshake's replies", {{.down = 30}}},
      {"in the first batch", {{.up = 20000}}},
      {"in the third batch", {{.up = 100000}}},
      {"in the replies of the first batch", {{.down = 1500}}},
      {"three times, each after some progress", {{.up = 30000}, {.down = 2000}, {.up = 50000}}},
      {"as often as retries allow, without progress", {{.up = 20}, {.up = 20}, {.up = 20}}},
  };
  RedisServer server;
  Writes writes = storeWrites(3000, 40, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    flush(server);
    CuttingProxy proxy(server.port(), c.cuts);
    NodeClient client(optionsFor(proxy.url() + "?min_retry_backoff=1ms&max_retry_backoff=2ms"));
    auto results = client.pipeline(writes.commands);
    expectAllOk(results, writes.commands.size());
    expectStored(server, writes);
    EXPECT_EQ(proxy.connections(), static_cast<int>(c.cuts.size()) + 1);
  }
}

TEST(ClientPipeline, CommandsStillUnansweredWhenRetriesRunOutGetTheLastFailure) {
  RedisServer server;
  CuttingProxy proxy(server.port(), std::vector<CuttingProxy::Cut>(10, {.up = 20}));
  NodeClient client(optionsFor(proxy.url() + "?max_retries=2&min_retry_backoff=1ms&max_retry_backoff=2ms"));
  Writes writes = storeWrites(100, 10, 4);
  auto results = client.pipeline(writes.commands);
  ASSERT_EQ(results.size(), writes.commands.size());
  ASSERT_FALSE(results[0].ok());
  EXPECT_FALSE(results[0].error().message.empty());
  for (const auto& result : results) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, results[0].error().message);
  }
  EXPECT_EQ(proxy.connections(), 3);  // max_retries=2: three attempts
  auto size = NodeClient(optionsFor(server.url())).command({"dbsize"});
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(size->integer, 0);
}

}  // namespace
}  // namespace redis
