#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "redis/client.h"
#include "redis/cluster_client.h"
#include "redis/node_client.h"
#include "redis/sentinel_client.h"
#include "redis/url.h"

namespace redis {
namespace {

// The options' topology picks the client; only a cluster spreads keys over primaries. Nothing is
// dialled here: no server listens on port 1.
TEST(Connect, MakesTheClientOfTheTopology) {
  struct Case {
    std::string url;
    bool node;
    bool sentinel;
    bool cluster;
  };
  const Case cases[] = {
      {"redis://127.0.0.1:1", true, false, false},
      {"unix:///nonexistent.sock", true, false, false},
      {"redis+sentinel://127.0.0.1:1/mymaster", false, true, false},
      {"redis+cluster://127.0.0.1:1", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto options = parseUrl(c.url);
    ASSERT_TRUE(options.ok()) << options.error();
    std::unique_ptr<Client> client = connect(*options);
    EXPECT_EQ(dynamic_cast<NodeClient*>(client.get()) != nullptr, c.node);
    EXPECT_EQ(dynamic_cast<SentinelClient*>(client.get()) != nullptr, c.sentinel);
    EXPECT_EQ(dynamic_cast<ClusterClient*>(client.get()) != nullptr, c.cluster);
    EXPECT_EQ(client->options().topology, options->topology);
    EXPECT_EQ(client->spreadsKeys(), c.cluster);
    EXPECT_EQ(client->slotMap(), nullptr);  // none loaded: nothing was asked of a server
  }
}

}  // namespace
}  // namespace redis
