/*
 * Tests the cluster's pure parsing functions without a server, on literal strings and hand-built
 * replies. The slot, routing and redirection tests walk tables of cases and print the input that
 * failed. The layout test composes CLUSTER SLOTS replies from small builder functions, checks the
 * owner table at the edges of its ranges, and then goes through replies that must be refused. The
 * tests share no state, so they can run in any order.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "redis/cluster_layout.h"
#include "redis/cluster_redirect.h"
#include "redis/cluster_slot.h"

namespace redis {
namespace {

// Several tagged keys stand next to the bare text that is hashed for them, so that equal slots
// show which bytes were taken: "foo{bar}{zap}" and "bar" both give 5061.
TEST(ClusterSlot, CrcAndHashTags) {
  EXPECT_EQ(crc16("123456789"), 0x31c3);  // the XMODEM check value
  struct Case {
    std::string key;
    int slot;
  } cases[] = {
      {"", 0},
      {"foo", 12182},
      {"peer:abc", 9785},
      {"{user1000}.following", 3443},    // the tag alone is hashed
      {"user1000", 3443},
      {"foo{}{bar}", 8363},              // an empty first tag: the whole key
      {"foo{{bar}}zap", 4015},           // the tag is "{bar"
      {"{bar", 4015},
      {"foo{bar}{zap}", 5061},           // only the first tag counts ("bar")
      {"bar", 5061},
      {"{", 4092},                       // no closing brace: the whole key
      {"{}", 15257},
  };
  for (const Case& c : cases) EXPECT_EQ(keySlot(c.key), c.slot) << c.key;
}

// Positions count from the command's name at 0. "SET" and "PING" check that case is ignored, and
// `object help` that a subcommand without a key after it gives nothing.
TEST(ClusterSlot, RoutingKeyOfCommands) {
  struct Case {
    std::vector<std::string> args;
    std::optional<size_t> key;
  } cases[] = {
      {{"get", "k"}, 1},
      {{"SET", "k", "v", "ex", "10"}, 1},
      {{"del", "a", "b"}, 1},
      {{"ping"}, std::nullopt},
      {{"PING", "hello"}, std::nullopt},
      {{"publish", "peer_discovery", "{}"}, std::nullopt},
      {{"scan", "0", "match", "peer:*"}, std::nullopt},
      {{"object", "encoding", "k"}, 2},
      {{"object", "help"}, std::nullopt},
      {{"eval", "return 1", "1", "k"}, 3},
      {{"evalsha", "abc", "0"}, std::nullopt},
      {{"eval", "return 1", "x", "k"}, std::nullopt},
      {{"get"}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(routingKeyIndex(c.args), c.key) << c.args[0];
}

// The table takes in both ends of the slot range, 0 and 16383, and both spellings of an IPv6 host,
// which must come out as the same bracketed address.
TEST(ClusterRedirect, Classifies) {
  struct Case {
    std::string error;
    ClusterError kind;
    int slot;
    std::string address;
  } cases[] = {
      {"MOVED 3999 127.0.0.1:6381", ClusterError::moved, 3999, "127.0.0.1:6381"},
      {"ASK 0 redis-2.example:7000", ClusterError::ask, 0, "redis-2.example:7000"},
      {"MOVED 16383 ::1:7000", ClusterError::moved, 16383, "[::1]:7000"},
      {"MOVED 1 [::1]:7000", ClusterError::moved, 1, "[::1]:7000"},
      {"CLUSTERDOWN The cluster is down", ClusterError::retry, -1, ""},
      {"TRYAGAIN Multiple keys request during rehashing of slot", ClusterError::retry, -1, ""},
      {"ERR wrong number of arguments", ClusterError::other, -1, ""},
      {"CROSSSLOT Keys in request don't hash to the same slot", ClusterError::other, -1, ""},
  };
  for (const Case& c : cases) {
    ClusterErrorInfo info = classifyClusterError(c.error);
    EXPECT_EQ(info.kind, c.kind) << c.error;
    // Slot and address are compared for redirections only; in the other rows they are just
    // fillers.
    if (c.kind == ClusterError::moved || c.kind == ClusterError::ask) {
      EXPECT_EQ(info.slot, c.slot) << c.error;
      EXPECT_EQ(info.address, c.address) << c.error;
    }
  }
  // Redirections that cannot be followed are the command's own error.
  for (std::string bad : {"MOVED", "MOVED 3999", "MOVED x 127.0.0.1:1", "MOVED 16384 127.0.0.1:1",
                          "MOVED -1 127.0.0.1:1", "ASK 1 127.0.0.1", "ASK 1 127.0.0.1:0", "ASK 1 :7000",
                          "ASK 1 127.0.0.1:70000", "MOVED 1 h:1 extra", "moved 1 h:1",
                          "MOVED 1 evil\x1b[31mhost:7000", "ASK 1 a\nb:7000", "MOVED 1 a..b:7000"}) {
    // The strings break different rules: "MOVED" has no space after the word, slot 16384 is one
    // past the last, ports 0 and 70000 lie outside 1..65535, and "moved" is in the wrong case.
    EXPECT_EQ(classifyClusterError(bad).kind, ClusterError::other) << bad;
  }
}

// The builders set the type along with the value, because the parsers check the type before they
// read the field that belongs to it.
Reply integer(int64_t value) {
  Reply reply;
  reply.type = Reply::Type::integer;
  reply.integer = value;
  return reply;
}

Reply bulk(std::string text) {
  Reply reply;
  reply.type = Reply::Type::bulkString;
  reply.str = std::move(text);
  return reply;
}

Reply array(std::vector<Reply> elements) {
  Reply reply;
  reply.type = Reply::Type::array;
  reply.elements = std::move(elements);
  return reply;
}

// CLUSTER SLOTS is read only from servers older than 7.0, which the tests cannot start; the
// cluster tests compare both readings on a real server, this covers what only old servers send.
TEST(ClusterLayout, SlotsReplyFromOlderServers) {
  Reply reply = array({
      array({integer(0), integer(99), array({bulk(""), integer(7000), bulk("id-a")}),
             array({bulk("10.0.0.9"), integer(7003)})}),
      array({integer(100), integer(199), array({bulk("?"), integer(7001)})}),
      array({integer(200), integer(16383), array({bulk("::1"), integer(7002)})}),
  });
  auto layout = parseClusterSlots(reply, "[fe80::1]:7000");
  // ASSERT rather than EXPECT, as the lines below dereference the result.
  ASSERT_TRUE(layout.ok()) << layout.error();
  // The skipped range takes no index, so the primary of the third range is number 1, not 2.
  EXPECT_EQ(layout->primaries, (std::vector<std::string>{"[fe80::1]:7000", "[::1]:7002"}));
  EXPECT_EQ(layout->owner[0], 0);
  EXPECT_EQ(layout->owner[99], 0);
  EXPECT_EQ(layout->owner[100], -1);  // an unknown address leaves its slots unserved
  EXPECT_EQ(layout->owner[16383], 1);
  // Slots 100 to 199, both ends included.
  EXPECT_EQ(layout->uncoveredSlots(), 100);

  // A host that is no host name or address is not taken: its slots stay unserved.
  auto forged = parseClusterSlots(
      array({array({integer(0), integer(16383), array({bulk("10.0.0.1\n\x1b[31mFAKE"), integer(7000)})})}),
      "h:1");
  // An unusable host is no parse error: the call succeeds, with no primaries and all 16384 slots
  // at -1.
  ASSERT_TRUE(forged.ok()) << forged.error();
  EXPECT_TRUE(forged->primaries.empty());
  EXPECT_EQ(forged->uncoveredSlots(), kClusterSlots);

  // These fail the whole reply, in turn: no list, a last slot of 16384, a first slot after the
  // last, port 0, a node without a port, and a range without a node.
  for (const Reply& bad : {
           bulk("not a list"),
           array({array({integer(0), integer(16384), array({bulk("h"), integer(1)})})}),
           array({array({integer(5), integer(4), array({bulk("h"), integer(1)})})}),
           array({array({integer(0), integer(1), array({bulk("h"), integer(0)})})}),
           array({array({integer(0), integer(1), array({bulk("h")})})}),
           array({array({integer(0), integer(1)})}),
       }) {
    EXPECT_FALSE(parseClusterSlots(bad, "h:1").ok());
  }
}

}  // namespace
}  // namespace redis
