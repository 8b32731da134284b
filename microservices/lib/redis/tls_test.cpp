#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "redis/node_client.h"
#include "redis/testing/certificates.h"
#include "redis/testing/redis_server.h"
#include "redis/url.h"

namespace redis {
namespace {

using namespace std::chrono_literals;

TEST(ClientTls, VerifiesAgainstTheConfiguredRootsAndTheHostName) {
  testing::RedisServer plain;  // only for its folder: the certificates must exist before the TLS server
  std::string dir = plain.dir();
  ASSERT_TRUE(testing::makeCertificates(dir));
  testing::RedisServer server(testing::ServerConfig{.lines = testing::tlsServerLines(dir), .tls = true, .port = 0});

  // Without the throwaway authority among the roots the server is not trusted.
  {
    ::setenv("SSL_CERT_FILE", "/dev/null", 1);
    NodeClient client(*parseUrl(server.url() + "?max_retries=-1"));
    auto status = client.ping();
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().message.find("tls"), std::string::npos) << status.error().message;
  }
  ::setenv("SSL_CERT_FILE", (dir + "/ca.crt").c_str(), 1);
  {
    NodeClient client(*parseUrl(server.url()));
    ASSERT_TRUE(client.set("k", "over-tls", 0s).ok());
    auto value = client.get("k");
    ASSERT_TRUE(value.ok()) << value.error().message;
    EXPECT_EQ(value->value_or(""), "over-tls");
  }
  {
    // The certificate names 127.0.0.1, not localhost.
    NodeClient client(*parseUrl("rediss://localhost:" + std::to_string(server.port()) + "?max_retries=-1"));
    EXPECT_FALSE(client.ping().ok());
  }
  ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace redis
