#include "redis/pool.h"

#include <atomic>
#include <new>
#include <system_error>

#include <gtest/gtest.h>

#include "redis/testing/redis_server.h"
#include "redis/url.h"

namespace redis {
namespace {

using namespace std::chrono_literals;

// Dials real connections to a real server, or throws while `throws` is above zero.
struct Dialer {
  explicit Dialer(const testing::RedisServer& server) : options(*parseUrl(server.url())) {}

  Pool::Dialer function() {
    return [this](std::unique_ptr<Connection>& out) -> std::optional<Failure> {
      ++calls;
      if (throws > 0) {
        --throws;
        throw std::bad_alloc();
      }
      std::unique_ptr<Socket> socket;
      if (auto failure = Socket::open(options, 1s, nullptr, socket)) return failure;
      out = std::make_unique<Connection>(std::move(socket), options);
      return std::nullopt;
    };
  }

  Options options;
  std::atomic<int> throws{0};
  std::atomic<int> calls{0};
};

TEST(Pool, ThrowingDialGivesItsSlotBack) {
  testing::RedisServer server;
  Dialer dialer(server);
  PoolConfig config;
  config.size = 1;
  config.waitTimeout = 50ms;
  Pool pool(config, dialer.function());

  dialer.throws = 1;
  Pool::Lease lease;
  auto failure = pool.acquire(lease);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind, FailureKind::dial);
  EXPECT_EQ(failure->message, "redis: dial: std::bad_alloc");
  EXPECT_FALSE(lease);
  EXPECT_EQ(pool.openCount(), 0);

  // The one slot is free again: a pool timeout here would mean it leaked.
  ASSERT_FALSE(pool.acquire(lease).has_value());
  EXPECT_TRUE(lease);
  EXPECT_EQ(pool.openCount(), 1);
}

TEST(Pool, ThrowingDialWhileKeepingIdleConnectionsDoesNotStopLaterRefills) {
  testing::RedisServer server;
  Dialer dialer(server);
  PoolConfig config;
  config.size = 2;
  config.minIdle = 2;
  Pool pool(config, dialer.function());

  Pool::Lease lease;
  ASSERT_FALSE(pool.acquire(lease).has_value());
  dialer.throws = 1;
  lease.release();  // back to idle; the refill to two idle connections throws
  EXPECT_EQ(pool.idleCount(), 1u);
  ASSERT_FALSE(pool.acquire(lease).has_value());
  lease.release();  // the refill runs again (a refill counted as still running would block it)
  EXPECT_EQ(pool.idleCount(), 2u);
  EXPECT_EQ(dialer.calls.load(), 3);
}

}  // namespace
}  // namespace redis
