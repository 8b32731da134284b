/*
 * Checks the choice of bound by command, then runs one computed bound through a real RespReader.
 * The second test matters because valueBound and the reader each do their own byte arithmetic, and
 * the two must agree to the byte.
 */
#include "redis/reply_bounds.h"

#include <gtest/gtest.h>

namespace redis {
namespace {

TEST(ReplyBounds, ChosenByCommand) {
  constexpr int64_t kValueBytes = 16 << 20;
  struct Case {
    std::vector<std::string> command;
    std::string_view what;
    int64_t maxValues;
  };
  // The scan rows pin the fallbacks: "-5" is not positive, so the default of 10 applies and the
  // floor of 1024 keys decides, while 99999999999 is cut to 1 << 20 before it is multiplied by 4.
  // The empty command must be answered without reading its first word.
  const Case cases[] = {
      {{"get", "peer:a"}, "a GET value", 1},
      {{"GET", "peer:a"}, "a GET value", 1},
      {{"set", "k", "v", "ex", "3600"}, "a status reply", 16},
      {{"set", "k", "v", "GET"}, "a GET value", 1},
      {{"del", "k"}, "a status reply", 16},
      {{"ping"}, "a status reply", 16},
      {{"publish", "peer_discovery", "{}"}, "a status reply", 16},
      {{"client", "setinfo", "lib-name", "x"}, "a status reply", 16},
      {{"client", "list"}, "a reply", 1 << 20},
      {{"scan", "0", "match", "peer:*", "count", "512"}, "a SCAN page", 3 + 4 * 512},
      {{"scan", "0"}, "a SCAN page", 3 + 1024},
      {{"scan", "0", "COUNT", "-5"}, "a SCAN page", 3 + 1024},
      {{"scan", "0", "count", "99999999999"}, "a SCAN page", 3 + 4 * (1 << 20)},
      {{"cluster", "shards"}, "a slot map", 1 << 19},
      {{"CLUSTER", "SLOTS"}, "a slot map", 1 << 19},
      {{"cluster", "nodes"}, "a reply", 1 << 20},
      {{"hello", "3"}, "a HELLO answer", 4096},
      {{"role"}, "a ROLE answer", 65536},
      {{"sentinel", "get-master-addr-by-name", "mymaster"}, "a sentinel's answer", 16},
      {{"lrange", "log", "0", "-1"}, "a reply", 1 << 20},
      {{}, "a status reply", 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.command));
    const ReplyBound bound = replyBoundFor(c.command, kValueBytes);
    EXPECT_EQ(bound.what, c.what);
    EXPECT_EQ(bound.maxValues, c.maxValues);
  }
}

TEST(ReplyBounds, AGetValueUpToTheConfiguredSizeAndNotOneByteMore) {
  constexpr int64_t kValueBytes = 1000;
  // Both 1001 and 9999 have as many digits as 1000, so their headers are equally long and the
  // refusal comes from the body's length alone. Size 0 covers a body that is just its line end.
  for (int64_t size : {int64_t{0}, int64_t{999}, kValueBytes, kValueBytes + 1, int64_t{9999}}) {
    RespReader reader;
    reader.bound(valueBound(kValueBytes));
    reader.feed("$" + std::to_string(size) + "\r\n" + std::string(static_cast<size_t>(size), 'v') + "\r\n");
    Reply reply;
    EXPECT_EQ(reader.next(reply), size <= kValueBytes ? RespReader::Status::reply : RespReader::Status::protocolError)
        << size;
  }
}

}  // namespace
}  // namespace redis
