// The test servers themselves: a server started here runs on its port, or its start fails. A port
// that another process listens on (a test running beside this one took it first) is never taken
// for the server's own.

#include "redis/testing/redis_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "redis/node_client.h"
#include "redis/url.h"

namespace redis::testing {
namespace {

TEST(RedisServer, APortAnotherProcessListensOnIsNeverTakenForTheServer) {
  // The listener stands for another process: its socket is not handed down to the server.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 16), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int taken = ntohs(address.sin_port);

  EXPECT_THROW(RedisServer(ServerConfig{.lines = {}, .tls = false, .port = taken}), std::runtime_error);
  RedisServer chosen;
  EXPECT_NE(chosen.port(), taken);
  auto options = parseUrl(chosen.url());
  ASSERT_TRUE(options.ok()) << options.error();
  EXPECT_TRUE(NodeClient(*options).ping().ok());
  ::close(holder);
}

}  // namespace
}  // namespace redis::testing
