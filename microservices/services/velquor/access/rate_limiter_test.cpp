/*
 * Tests the rate limit from its text form to the bounded table of buckets. Times are passed to
 * admit() by hand, so refills are exact and nothing sleeps. Client keys come from real addresses,
 * or are built directly where thousands of distinct ones are needed.
 */
#include "access/rate_limiter.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "access/client_key.h"
#include "access/rate_limit.h"

namespace velquor {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;

TEST(RateLimit, ParsesRateAndBurst) {
  const struct {
    const char* text;
    double perSecond;  // 0: refused
    double burst;
  } cases[] = {
      {"10", 10, 10},           {"10/25", 10, 25},   {"0.5", 0.5, 1},   {"2.5", 2.5, 3},
      {"0.25/4", 0.25, 4},      {"1000000000", 1e9, 1e9},
      {"", 0, 0},               {"0", 0, 0},         {"0/5", 0, 0},     {"5/0", 0, 0},
      {"-1", 0, 0},             {"+1", 0, 0},        {"1e3", 0, 0},     {"inf", 0, 0},
      {"nan", 0, 0},            {" 5", 0, 0},        {"5 ", 0, 0},      {"5/", 0, 0},
      {"/5", 0, 0},             {"5/2.5", 0, 0},     {".5", 0, 0},      {"5.", 0, 0},
      {"5/5/5", 0, 0},          {"1000000001", 0, 0}, {"abc", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parseRateLimit(c.text);
    // A rate of 0 can mark the refused cases because the parser never returns it.
    if (c.perSecond == 0) {
      EXPECT_FALSE(parsed);
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->perSecond, c.perSecond);
    EXPECT_EQ(parsed->burst, c.burst);
  }
}

TEST(ClientKey, IPv6CountsByItsSlash64AndMappedIPv4AsIPv4) {
  const auto key = [](const char* text) { return clientKeyOf(make_address(text)); };
  // The first four groups match, so both addresses give the same 64 bits; the next pair differs in
  // the fourth group.
  EXPECT_EQ(key("2001:db8:1:2::1"), key("2001:db8:1:2:ffff:ffff:ffff:ffff"));
  EXPECT_NE(key("2001:db8:1:2::1"), key("2001:db8:1:3::1"));
  EXPECT_EQ(key("::ffff:192.0.2.7"), key("192.0.2.7"));
  EXPECT_NE(key("192.0.2.7"), key("192.0.2.8"));
  // An IPv6 prefix whose 64 bits equal an IPv4 address's value is still another client.
  EXPECT_NE(key("::c000:207"), key("192.0.2.7"));
  // Both keys have zero bits, so the v6 flag alone tells them apart.
  EXPECT_NE(key("0:0:0:0:1::"), key("0.0.0.0"));
}

TEST(RateLimiter, TakesTheBurstThenRefillsAtTheRate) {
  RateLimiter limiter(RateLimit{.perSecond = 2, .burst = 3});
  const ClientKey client = clientKeyOf(make_address("192.0.2.1"));
  const ClientKey other = clientKeyOf(make_address("192.0.2.2"));
  const auto start = RateLimiter::Clock::time_point() + 1h;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.admit(client, start).admitted) << i;
  auto refused = limiter.admit(client, start);
  EXPECT_FALSE(refused.admitted);
  EXPECT_EQ(refused.retryAfterSeconds, 1);  // half a second, rounded up
  // Another client has its own full bucket, whatever the first has spent.
  EXPECT_TRUE(limiter.admit(other, start).admitted);
  // Half a second at 2 per second refills exactly one token; this call takes it, so the next at
  // the same instant is refused.
  EXPECT_TRUE(limiter.admit(client, start + 500ms).admitted);
  EXPECT_FALSE(limiter.admit(client, start + 500ms).admitted);
  // A long quiet spell refills no more than the burst.
  const auto later = start + 1h;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.admit(client, later).admitted) << i;
  EXPECT_FALSE(limiter.admit(client, later).admitted);

  RateLimiter slow(RateLimit{.perSecond = 0.1, .burst = 1});
  EXPECT_TRUE(slow.admit(client, start).admitted);
  // The single token is spent and refills at 0.1 per second, hence 10 seconds.
  EXPECT_EQ(slow.admit(client, start).retryAfterSeconds, 10);
}

TEST(RateLimiter, ManyAddressesStayWithinTheBoundForgettingTheLeastRecentlySeen) {
  constexpr size_t kCapacity = 256;
  // 256 over 16 shards is 16 buckets each. With a burst of 1 and a fixed time nothing refills, so
  // being admitted again proves that a bucket was forgotten.
  RateLimiter limiter(RateLimit{.perSecond = 0.001, .burst = 1}, kCapacity);
  const auto now = RateLimiter::Clock::time_point() + 1h;
  const ClientKey kept = clientKeyOf(make_address("198.51.100.1"));
  const ClientKey forgotten = clientKeyOf(make_address("198.51.100.2"));
  ASSERT_TRUE(limiter.admit(kept, now).admitted);
  ASSERT_TRUE(limiter.admit(forgotten, now).admitted);

  for (uint32_t i = 0; i < 100 * kCapacity; ++i) {
    // Each address is new: 10.x.y.z, then IPv6 /64s.
    const ClientKey fresh = i % 2 == 0 ? ClientKey{.bits = 0x0a000000u + i, .v6 = false}
                                       : ClientKey{.bits = uint64_t{i} << 32, .v6 = true};
    ASSERT_TRUE(limiter.admit(fresh, now).admitted) << i;
    // The kept client keeps asking, so it stays among the most recently seen, still refused.
    if (i % 4 == 0) {
      ASSERT_FALSE(limiter.admit(kept, now).admitted) << i;
    }
  }
  EXPECT_LE(limiter.size(), kCapacity);
  // The hash need not fill the shards evenly, so the lower bound is loose; it shows that the table
  // does hold on to clients.
  EXPECT_GE(limiter.size(), kCapacity / 2);
  EXPECT_TRUE(limiter.admit(forgotten, now).admitted);  // forgotten: a full bucket again
}

}  // namespace
}  // namespace velquor
