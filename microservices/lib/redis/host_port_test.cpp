/*
 * Runs a table of host and port pairs through checkedAddress() and compares each outcome with the
 * expected joined address, or with nullopt for a refusal.
 */
#include "redis/host_port.h"

#include <gtest/gtest.h>

namespace redis {
namespace {

// Each refused row pairs one bad part with a good one, so a failure points at the host check or
// the port check.
TEST(HostPort, OnlyHostsAndPortsHoldUp) {
  struct Case {
    std::string host;
    std::string port;
    std::optional<std::string> address;
  };
  // Hosts holding a NUL are built with an explicit length, since a plain literal would end at the
  // NUL and pass as a good address. The row of two 127-byte labels is 255 bytes long, so the
  // 253-byte limit refuses it before its labels are measured.
  const Case cases[] = {
      {"127.0.0.1", "6379", "127.0.0.1:6379"},
      {"::1", "6380", "[::1]:6380"},
      {"fe80::1:2", "1", "[fe80::1:2]:1"},
      {"redis-1.internal.example", "65535", "redis-1.internal.example:65535"},
      {"node_a", "7000", "node_a:7000"},
      {"localhost.", "6379", "localhost.:6379"},
      {"127.0.0.1\n2026/12/16 09:00:00 Server exited\n\x1b[31mFAKE", "6379", std::nullopt},
      {"host\x1b[31m", "6379", std::nullopt},
      {std::string("127.0.0.1\0junk", 14), "6379", std::nullopt},
      {std::string("::1\0", 4), "6379", std::nullopt},
      {"", "6379", std::nullopt},
      {"a..b", "6379", std::nullopt},
      {".a", "6379", std::nullopt},
      {"a b", "6379", std::nullopt},
      {"[::1]", "6379", std::nullopt},
      {"host:6379", "6379", std::nullopt},
      {std::string(64, 'a'), "6379", std::nullopt},
      {std::string(63, 'a') + "." + std::string(63, 'b'), "6379",
       std::string(63, 'a') + "." + std::string(63, 'b') + ":6379"},
      {std::string(127, 'a') + "." + std::string(127, 'a'), "6379", std::nullopt},
      {"127.0.0.1", "0", std::nullopt},
      {"127.0.0.1", "65536", std::nullopt},
      {"127.0.0.1", "70000", std::nullopt},
      {"127.0.0.1", "-1", std::nullopt},
      {"127.0.0.1", "+80", std::nullopt},
      {"127.0.0.1", " 80", std::nullopt},
      {"127.0.0.1", "80\n", std::nullopt},
      {"127.0.0.1", "", std::nullopt},
      {"127.0.0.1", "000080", std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message; EXPECT_EQ lets the remaining rows run.
    SCOPED_TRACE(testing::PrintToString(c.host) + " " + testing::PrintToString(c.port));
    EXPECT_EQ(checkedAddress(c.host, c.port), c.address);
  }
}

}  // namespace
}  // namespace redis
