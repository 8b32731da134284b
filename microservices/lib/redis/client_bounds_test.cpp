// Replies past their bound, sent by a fake node: the command fails at once with a failure that
// names the bound, the connection is closed without reading the rest, the refusal is counted, and
// the client goes on with a new connection.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "redis/cluster_client.h"
#include "redis/node_client.h"
#include "redis/testing/fake_node.h"
#include "redis/url.h"

namespace redis {
namespace {

using namespace std::chrono_literals;
using testing::FakeNode;

using base::testing::eventually;

// An array of `count` nulls: 3 bytes on the wire each.
std::string nulls(size_t count) {
  std::string out = "*" + std::to_string(count) + "\r\n";
  out.reserve(out.size() + 3 * count);
  for (size_t i = 0; i < count; ++i) out += "_\r\n";
  return out;
}

std::string scanPage(size_t keys) {
  std::string out = "*2\r\n$1\r\n0\r\n*" + std::to_string(keys) + "\r\n";
  for (size_t i = 0; i < keys; ++i) out += "$6\r\npeer:x\r\n";
  return out;
}

TEST(ClientBounds, AReplyPastItsBoundFailsAndClosesItsConnection) {
  struct Case {
    std::string name;
    std::vector<std::string> command;
    std::string reply;
    std::string failure;
  };
  const Case cases[] = {
      // 5 million nulls, 15 MB on the wire: refused at the header.
      {"get", {"get", "peer:a"}, nulls(5'000'000), "redis: reply refused: a GET value of more than 1 values"},
      {"get", {"get", "peer:a"}, "$2000000\r\n" + std::string(2'000'000, 'v') + "\r\n",
       "redis: reply refused: a GET value of more than "},
      {"scan", {"scan", "0", "match", "peer:*", "count", "512"}, scanPage(100'000),
       "redis: reply refused: a SCAN page of more than 2051 values"},
      {"lrange", {"lrange", "log", "0", "-1"}, nulls(5'000'000),
       "redis: reply refused: a reply of more than 1048576 values"},
      {"del", {"del", "peer:a"}, "-ERR " + std::string(100'000, 'x') + "\r\n",
       "redis: reply refused: a status reply of more than 65536 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    FakeNode node([&](const std::vector<std::string>& command) -> std::optional<std::string> {
      if (command.at(0) == c.name) return c.reply;
      return std::nullopt;
    });
    auto options = parseUrl(node.url() + "?min_retry_backoff=1ms&max_retry_backoff=2ms");
    ASSERT_TRUE(options.ok());
    options->maxValueBytes = 1 << 20;
    NodeClient client(*options);
    auto reply = client.command(c.command);
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(reply.error().message.starts_with(c.failure)) << reply.error().message;
    EXPECT_EQ(node.received(c.name), 1) << "a refused reply is not asked for again";
    EXPECT_EQ(client.stats().repliesRefused, 1u);
    EXPECT_TRUE(eventually([&] { return node.closedByClient() == 1; })) << "the connection stays open";
    // The client goes on, on a new connection.
    EXPECT_TRUE(client.ping().ok());
    EXPECT_EQ(node.connections(), 2);
  }
}

// The slot map is read on a connection of its own: a node answering CLUSTER SHARDS with millions
// of values fails the reload, which is counted, and nothing else.
TEST(ClientBounds, AnOversizedSlotMapFailsTheReload) {
  FakeNode node([](const std::vector<std::string>& command) -> std::optional<std::string> {
    if (command.at(0) == "cluster") return nulls(5'000'000);
    return std::nullopt;
  });
  auto options = parseUrl("redis+cluster://" + node.address());
  ASSERT_TRUE(options.ok()) << options.error();
  ClusterClient client(*options);
  auto pong = client.ping();
  ASSERT_FALSE(pong.ok());
  EXPECT_NE(pong.error().message.find("reply refused: a slot map of more than 524288 values"), std::string::npos)
      << pong.error().message;
  EXPECT_TRUE(eventually([&] { return node.closedByClient() == 1; }));
  const ClientStats stats = client.stats();
  EXPECT_EQ(stats.repliesRefused, 1u);
  EXPECT_EQ(stats.mapReloadFailures, 1u);
  EXPECT_EQ(stats.mapReloads, 0u);
}

}  // namespace
}  // namespace redis
