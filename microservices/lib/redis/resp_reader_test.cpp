#include "redis/resp_reader.h"

#include <cmath>

#include <gtest/gtest.h>

#include "redis/command.h"

namespace redis {
namespace {

using Type = Reply::Type;

// A compact rendering of a reply, so that whole trees compare in one assertion.
std::string show(const Reply& r) {
  switch (r.type) {
    case Type::simpleString: return "+" + r.str;
    case Type::error: return "-" + r.str;
    case Type::integer: return ":" + std::to_string(r.integer);
    case Type::bulkString: return "$" + r.str;
    case Type::null: return "nil";
    case Type::doubleValue: return "," + r.str;
    case Type::boolean: return r.boolean ? "#t" : "#f";
    case Type::bigNumber: return "(" + r.str;
    case Type::verbatim: return "=" + std::string(r.format.begin(), r.format.end()) + ":" + r.str;
    case Type::array:
    case Type::map:
    case Type::set:
    case Type::push: {
      std::string out = r.type == Type::array ? "[" : r.type == Type::map ? "{" : r.type == Type::set ? "~[" : ">[";
      for (size_t i = 0; i < r.elements.size(); ++i) out += (i ? " " : "") + show(r.elements[i]);
      return out + (r.type == Type::map ? "}" : "]");
    }
  }
  return "?";
}

// Every reply the bytes hold, or "ERR" after a protocol error ("REFUSED" when the reply passed its
// bound), fed in two pieces split at `split` (npos: all at once).
std::vector<std::string> readAll(std::string_view bytes, size_t split = std::string_view::npos,
                                 bool keepPushes = false, ReplyBound bound = {}) {
  RespReader reader;
  reader.keepPushMessages(keepPushes);
  reader.bound(bound);
  std::vector<std::string> out;
  auto drain = [&] {
    Reply reply;
    for (;;) {
      auto status = reader.next(reply);
      if (status == RespReader::Status::needMore) return true;
      if (status == RespReader::Status::protocolError) {
        out.push_back(reader.refused() ? "REFUSED" : "ERR");
        return false;
      }
      out.push_back(show(reply));
    }
  };
  if (split < bytes.size()) {
    reader.feed(bytes.substr(0, split));
    if (!drain()) return out;
    reader.feed(bytes.substr(split));
  } else {
    reader.feed(bytes);
  }
  drain();
  if (reader.midReply() && (out.empty() || (out.back() != "ERR" && out.back() != "REFUSED"))) {
    out.push_back("PARTIAL");
  }
  return out;
}

struct Case {
  std::string bytes;
  std::vector<std::string> replies;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"+OK\r\n", {"+OK"}},
      {"-ERR bad\r\n", {"-ERR bad"}},
      {":0\r\n:-42\r\n:9223372036854775807\r\n", {":0", ":-42", ":9223372036854775807"}},
      {"$5\r\nhe\r\no\r\n$0\r\n\r\n$-1\r\n", {"$he\r\no", "$", "nil"}},
      {"*-1\r\n*0\r\n_\r\n", {"nil", "[]", "nil"}},
      {"*3\r\n:1\r\n*2\r\n+a\r\n$1\r\nb\r\n$-1\r\n", {"[:1 [+a $b] nil]"}},
      {",3.25\r\n,inf\r\n,-inf\r\n,1e-3\r\n", {",3.25", ",inf", ",-inf", ",1e-3"}},
      {"#t\r\n#f\r\n(-12345678901234567890123\r\n", {"#t", "#f", "(-12345678901234567890123"}},
      {"=8\r\ntxt:a\r\nb\r\n", {"=txt:a\r\nb"}},
      {"!9\r\nERR inner\r\n", {"-ERR inner"}},
      {"%2\r\n+k\r\n:1\r\n$2\r\nk2\r\n~2\r\n#t\r\n,0.5\r\n", {"{+k :1 $k2 ~[#t ,0.5]}"}},
      // Attributes go; the value they describe stays, also inside an aggregate.
      {"|1\r\n+ttl\r\n:3\r\n+v\r\n", {"+v"}},
      {"*2\r\n|1\r\n+a\r\n*1\r\n:1\r\n:7\r\n:8\r\n", {"[:7 :8]"}},
      // A push message between replies is dropped; one inside an aggregate is kept.
      {">3\r\n+message\r\n+ch\r\n+hi\r\n:5\r\n", {":5"}},
      {"*1\r\n>1\r\n+x\r\n", {"[>[+x]]"}},
      // Strictness: every one of these is a protocol error that stays.
      {":+1\r\n", {"ERR"}},
      {":1x\r\n", {"ERR"}},
      {":\r\n", {"ERR"}},
      {":9223372036854775808\r\n", {"ERR"}},
      {"$-2\r\n", {"ERR"}},
      {"$01x\r\n", {"ERR"}},
      {"$3\r\nabcd\r\n", {"ERR"}},
      {"*-2\r\n", {"ERR"}},
      {"%-1\r\n", {"ERR"}},
      {",1.2.3\r\n", {"ERR"}},
      {",0x10\r\n", {"ERR"}},
      {"#x\r\n", {"ERR"}},
      {"_x\r\n", {"ERR"}},
      {"(12a\r\n", {"ERR"}},
      {"=3\r\ntxt\r\n", {"ERR"}},
      {"?\r\n", {"ERR"}},
      {"+OK\r\n@\r\n+never\r\n", {"+OK", "ERR"}},
      // Incomplete input asks for more.
      {"*2\r\n:1\r\n", {"PARTIAL"}},
      {"$10\r\nabc", {"PARTIAL"}},
  };
  return table;
}

TEST(RespReader, RepliesWholeAndSplitAtEveryOffset) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(readAll(c.bytes), c.replies);
    for (size_t split = 1; split < c.bytes.size(); ++split) {
      ASSERT_EQ(readAll(c.bytes, split), c.replies) << "split at " << split;
    }
  }
}

TEST(RespReader, PushMessagesKeptOnRequest) {
  // An invalidation between two replies, and the null-list form sent when the server is flushed.
  const std::string bytes =
      ":1\r\n>2\r\n$10\r\ninvalidate\r\n*2\r\n$6\r\npeer:a\r\n$6\r\npeer:b\r\n:2\r\n"
      ">2\r\n$10\r\ninvalidate\r\n_\r\n";
  const std::vector<std::string> expected = {":1", ">[$invalidate [$peer:a $peer:b]]", ":2",
                                             ">[$invalidate nil]"};
  for (size_t split = 1; split <= bytes.size(); ++split) {
    ASSERT_EQ(readAll(bytes, split, true), expected) << "split at " << split;
  }
  EXPECT_EQ(readAll(bytes), (std::vector<std::string>{":1", ":2"}));
}

TEST(RespReader, ByteByByteFeeding) {
  std::string all;
  for (const auto& c : cases()) {
    if (std::find(c.replies.begin(), c.replies.end(), "ERR") == c.replies.end() && c.replies.back() != "PARTIAL") {
      all += c.bytes;
    }
  }
  RespReader reader;
  std::vector<std::string> got;
  Reply reply;
  for (char byte : all) {
    reader.feed(std::string_view(&byte, 1));
    while (reader.next(reply) == RespReader::Status::reply) got.push_back(show(reply));
  }
  std::vector<std::string> expected;
  for (const auto& c : cases()) {
    if (std::find(c.replies.begin(), c.replies.end(), "ERR") == c.replies.end() && c.replies.back() != "PARTIAL") {
      expected.insert(expected.end(), c.replies.begin(), c.replies.end());
    }
  }
  EXPECT_EQ(got, expected);
}

TEST(RespReader, LimitsStopHostileInput) {
  ReaderLimits limits;
  limits.maxDepth = 3;
  limits.maxElements = 10;
  limits.maxBulk = 16;
  const std::pair<std::string, RespReader::Status> cases[] = {
      {"*1\r\n*1\r\n*1\r\n:1\r\n", RespReader::Status::reply},
      {"*1\r\n*1\r\n*1\r\n*1\r\n:1\r\n", RespReader::Status::protocolError},
      {"*11\r\n", RespReader::Status::protocolError},
      {"%6\r\n", RespReader::Status::protocolError},
      {"$17\r\n", RespReader::Status::protocolError},
      {"+" + std::string(200, 'a'), RespReader::Status::protocolError},  // a line with no end
      {"*4294967295\r\n", RespReader::Status::protocolError},
  };
  for (const auto& [bytes, status] : cases) {
    SCOPED_TRACE(bytes.substr(0, 20));
    RespReader reader(limits);
    reader.feed(bytes);
    Reply reply;
    EXPECT_EQ(reader.next(reply), status);
    if (status == RespReader::Status::protocolError) {
      reader.feed("+OK\r\n");
      EXPECT_EQ(reader.next(reply), RespReader::Status::protocolError) << "the error must stay";
      EXPECT_FALSE(reader.error().empty());
    }
  }
  // Deep nesting under the default limits fails cleanly instead of recursing.
  RespReader deep;
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes += "*1\r\n";
  deep.feed(bytes);
  Reply reply;
  EXPECT_EQ(deep.next(reply), RespReader::Status::protocolError);
}

// A reply's size: its bytes on the wire plus the fixed size of each value.
constexpr int64_t kValue = sizeof(Reply);

TEST(RespReader, WholeRepliesStayWithinTheirBound) {
  struct BoundCase {
    std::string bytes;
    int64_t maxValues;
    int64_t maxBytes;
    std::vector<std::string> replies;
  };
  const std::string nulls = "*3\r\n_\r\n_\r\n_\r\n";  // 4 values, 13 bytes
  const BoundCase cases[] = {
      // Exactly at the bound, and one byte or one value past it.
      {"+OK\r\n", 1, kValue + 5, {"+OK"}},
      {"+OK\r\n", 1, kValue + 4, {"REFUSED"}},
      {nulls, 4, 4 * kValue + 13, {"[nil nil nil]"}},
      {nulls, 3, 1 << 20, {"REFUSED"}},
      {nulls, 4, 4 * kValue + 12, {"REFUSED"}},
      // Every value counts: nested ones, map keys and values, an error, a dropped attribute.
      {"*1\r\n*2\r\n:1\r\n:2\r\n", 4, 1 << 20, {"[[:1 :2]]"}},
      {"*1\r\n*2\r\n:1\r\n:2\r\n", 3, 1 << 20, {"REFUSED"}},
      {"%1\r\n+k\r\n+v\r\n", 2, 1 << 20, {"REFUSED"}},
      {"|1\r\n+a\r\n:1\r\n+v\r\n", 4, 1 << 20, {"+v"}},
      {"|1\r\n+a\r\n:1\r\n+v\r\n", 3, 1 << 20, {"REFUSED"}},
      {"-ERR " + std::string(100, 'x') + "\r\n", 1, kValue + 50, {"REFUSED"}},
      // An announced count is refused at its header, before any element arrives.
      {"*5000000\r\n", 1 << 20, int64_t{1} << 40, {"REFUSED"}},
      {"%3000000\r\n", 1 << 22, int64_t{1} << 40, {"REFUSED"}},
      {"*100000\r\n", 1 << 20, 100000 * kValue, {"REFUSED"}},
      // So is a string whose length passes, before its body, and a line that cannot end in time.
      {"$1000\r\n", 1, kValue + 500, {"REFUSED"}},
      {"+" + std::string(600, 'a'), 1, kValue + 100, {"REFUSED"}},
      {"$1000\r\nabc", 1, kValue + 1100, {"PARTIAL"}},
      // The bound is each reply's own: the next one starts afresh, after a dropped push too.
      {"+OK\r\n+OK\r\n+OK\r\n", 1, kValue + 5, {"+OK", "+OK", "+OK"}},
      {">1\r\n+x\r\n+OK\r\n:7\r\n", 2, 1 << 20, {"+OK", ":7"}},
      {">2\r\n+x\r\n+y\r\n+OK\r\n", 2, 1 << 20, {"REFUSED"}},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 40)) + " within " + std::to_string(c.maxValues) +
                 " values, " + std::to_string(c.maxBytes) + " bytes");
    const ReplyBound bound{"a test reply", c.maxValues, c.maxBytes};
    EXPECT_EQ(readAll(c.bytes, std::string_view::npos, false, bound), c.replies);
    for (size_t split = 1; split < c.bytes.size(); ++split) {
      ASSERT_EQ(readAll(c.bytes, split, false, bound), c.replies) << "split at " << split;
    }
  }
}

TEST(RespReader, RefusalNamesTheBoundAndStays) {
  RespReader reader;
  reader.bound({"a slot map", 1000, 1 << 20});
  reader.feed("*5000000\r\n");
  Reply reply;
  ASSERT_EQ(reader.next(reply), RespReader::Status::protocolError);
  EXPECT_TRUE(reader.refused());
  EXPECT_EQ(reader.error(), "reply refused: a slot map of more than 1000 values");
  reader.feed("+OK\r\n");
  EXPECT_EQ(reader.next(reply), RespReader::Status::protocolError);

  RespReader bytes;
  bytes.bound({"a GET value", 1, 200});
  bytes.feed("$300\r\n");
  ASSERT_EQ(bytes.next(reply), RespReader::Status::protocolError);
  EXPECT_EQ(bytes.error(), "reply refused: a GET value of more than 200 bytes");

  // A protocol fault is not a refusal.
  RespReader broken;
  broken.feed("?\r\n");
  ASSERT_EQ(broken.next(reply), RespReader::Status::protocolError);
  EXPECT_FALSE(broken.refused());
}

// Many small values cost what the reader counts for them, which grows with the bytes received:
// the fixed size of each value announced, plus the bytes on the wire.
TEST(RespReader, ManySmallValuesAreChargedAsTheyAreAnnouncedAndReceived) {
  constexpr int64_t kNulls = 100000;
  std::string bytes = "*" + std::to_string(kNulls) + "\r\n";
  const int64_t header = static_cast<int64_t>(bytes.size());
  for (int64_t i = 0; i < kNulls; ++i) bytes += "_\r\n";
  RespReader reader;
  reader.bound({"a test reply", kNulls + 1, (kNulls + 1) * kValue + header + 3 * kNulls});
  reader.feed(std::string_view(bytes).substr(0, bytes.size() - 1));
  Reply reply;
  ASSERT_EQ(reader.next(reply), RespReader::Status::needMore);
  EXPECT_EQ(reader.usedValues(), kNulls + 1);
  EXPECT_EQ(reader.usedBytes(), (kNulls + 1) * kValue + header + 3 * (kNulls - 1));
  reader.feed("\n");
  ASSERT_EQ(reader.next(reply), RespReader::Status::reply);
  EXPECT_EQ(reply.elements.size(), static_cast<size_t>(kNulls));
  EXPECT_LE(reply.elements.capacity(), static_cast<size_t>(kNulls)) << "grown past the count charged";
  EXPECT_EQ(reader.usedValues(), 0);  // the next reply starts afresh
  // A Reply stays small: the charge per value is what a value costs.
  EXPECT_LE(sizeof(Reply), 80u);
}

TEST(Command, ArrayOfBulkStrings) {
  std::string out;
  appendCommand(out, {"set", "k", std::string_view("a\0\r\n", 4), ""});
  static const char kExpected[] = "*4\r\n$3\r\nset\r\n$1\r\nk\r\n$4\r\na\0\r\n\r\n$0\r\n\r\n";
  EXPECT_EQ(out, std::string(kExpected, sizeof(kExpected) - 1));
}

}  // namespace
}  // namespace redis
