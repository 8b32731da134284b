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
    return [this]() -> base::Result<std::unique_ptr<Connection>, Failure> {
      ++calls;
      if (throws > 0) {
        --throws;
        throw std::bad_alloc();
      }
      auto socket = Socket::open(options, 1s, nullptr);
      if (!socket) return base::Unexpected{socket.error()};
      return std::make_unique<Connection>(std::move(socket).value(), options);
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
  auto failed = pool.acquire();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, FailureKind::dial);
  EXPECT_EQ(failed.error().message, "redis: dial: std::bad_alloc");
  EXPECT_EQ(pool.openCount(), 0);

  // The one slot is free again: a pool timeout here would mean it leaked.
  auto acquired = pool.acquire();
  ASSERT_TRUE(acquired.ok());
  EXPECT_TRUE(*acquired);
  EXPECT_EQ(pool.openCount(), 1);
}

TEST(Pool, ThrowingDialWhileKeepingIdleConnectionsDoesNotStopLaterRefills) {
  testing::RedisServer server;
  Dialer dialer(server);
  PoolConfig config;
  config.size = 2;
  config.minIdle = 2;
  Pool pool(config, dialer.function());

  auto lease = pool.acquire();
  ASSERT_TRUE(lease.ok());
  dialer.throws = 1;
  lease->release();  // back to idle; the refill to two idle connections throws
  EXPECT_EQ(pool.idleCount(), 1u);
  lease = pool.acquire();
  ASSERT_TRUE(lease.ok());
  lease->release();  // the refill runs again (a refill counted as still running would block it)
  EXPECT_EQ(pool.idleCount(), 2u);
  EXPECT_EQ(dialer.calls.load(), 3);
}

}  // namespace
}  // namespace redis
