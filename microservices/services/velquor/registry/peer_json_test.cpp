/*
 * Checks the JSON form of a peer from both sides. Exact texts pin down the writer; a table of
 * small bodies is then read and written back, so that one expected member shows what the reader
 * accepted and how the writer spells it. Further tests cover which error is reported, what may
 * follow the first value, and full round trips. The last one ties equality to the written form:
 * values that are written differently must compare unequal.
 */
#include "registry/peer_json.h"

#include <gtest/gtest.h>

#include <string>

namespace velquor {
namespace {

using namespace std::string_literals;

// Every field differs from its default, so a member that is dropped or mixed up shows in the text.
// The offset of 7200 s makes 07:40:42.5 UTC appear as 09:40:42.5+02:00.
Peer fullPeer() {
  Peer p;
  p.ID = "peer-1";
  p.Address = "10.0.0.5";
  p.Port = 7400;
  p.NodeID = "node-a";
  p.Connected = true;
  p.LastSeen.seconds = 1748245242;  // 2025-05-26T07:40:42Z
  p.LastSeen.nanos = 500000000;
  p.LastSeen.offsetSeconds = 7200;
  p.Version = "1.4.2";
  p.Latency = 35;
  p.Uptime = 99.95;
  p.IsValidator = true;
  p.Stake = 5000;
  p.SubnetIDs = SubnetList{"s1", "s2", "s3"};
  p.ConnectionAge = 120;
  return p;
}

TEST(PeerJsonTest, WritesEveryMemberInFieldOrder) {
  EXPECT_EQ(peerToJson(fullPeer()),
            R"({"id":"peer-1","address":"10.0.0.5","port":7400,"node_id":"node-a","connected":true,)"
            R"("last_seen":"2025-05-26T09:40:42.5+02:00","version":"1.4.2","latency_ms":35,)"
            R"("uptime":99.95,"is_validator":true,"stake":5000,"subnet_ids":["s1","s2","s3"],)"
            R"("connection_age_seconds":120})");
  // The empty record still writes all its members: the zero instant as the first moment of year 1,
  // and the missing list as null.
  EXPECT_EQ(peerToJson(Peer{}),
            R"({"id":"","address":"","port":0,"node_id":"","connected":false,)"
            R"("last_seen":"0001-01-01T00:00:00Z","version":"","latency_ms":0,"uptime":0,)"
            R"("is_validator":false,"stake":0,"subnet_ids":null,"connection_age_seconds":0})");

  std::string list;
  // The list writer appends, which is why `list` is cleared before its next use.
  appendPeerListJson(list, {});
  EXPECT_EQ(list, "[]");
  Peer a;
  a.ID = "a";
  Peer b;
  b.ID = "b";
  list.clear();
  appendPeerListJson(list, {a, b});
  EXPECT_EQ(list, "[" + peerToJson(a) + "," + peerToJson(b) + "]");
}

// Reads body in stream mode and writes the record back, or returns "error".
std::string rewrite(std::string_view body) {
  // Stream mode, so a body fails only for what is wrong within its first value.
  const auto peer = readPeerStream(body);
  return peer.ok() ? peerToJson(peer.value()) : "error";
}

// The written member for key in the rewritten record, e.g. member(json, "port") == "80".
std::string member(const std::string& json, std::string_view key) {
  // The quotes and the colon keep a key from matching inside a longer name.
  const std::string marker = "\"" + std::string(key) + "\":";
  const auto at = json.find(marker);
  if (at == std::string::npos) return "<missing>";
  std::size_t end = at + marker.size();
  int depth = 0;
  bool inString = false;
  // Finds the end of the value: the first comma or closing brace outside strings and brackets. For
  // ["b","c"] the inner comma is passed over at depth 1. Braces need no depth, as a record holds
  // no nested object.
  for (; end < json.size(); ++end) {
    const char c = json[end];
    if (inString) {
      // Steps over the escaped character, so that \" does not end the string.
      if (c == '\\') ++end;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      --depth;
    } else if ((c == ',' || c == '}') && depth == 0) {
      break;
    }
  }
  return json.substr(at + marker.size(), end - at - marker.size());
}

TEST(PeerJsonTest, ValuesByField) {
  struct Case {
    std::string body;
    std::string key;
    std::string want;  // the member as written back, or "error" when the read must fail
  };
  // Each body sets little more than the field under test; the others stay at their defaults and
  // are not looked at.
  const Case cases[] = {
      // Texts, with the writer's escapes on the way back.
      {R"({"id":"a<b&c"})", "id", R"("a\u003cb\u0026c")"},
      {R"({"version":"x\ny"})", "version", R"("x\ny")"},
      {R"({"version":"\u0001"})", "version", R"("\u0001")"},
      // A lone surrogate or invalid byte reads as U+FFFD, a valid character written as it is.
      {R"({"address":"\ud800"})", "address", "\"\xef\xbf\xbd\""},
      {"{\"address\":\"\xff\"}", "address", "\"\xef\xbf\xbd\""},
      {R"({"node_id":"\u2028"})", "node_id", R"("\u2028")"},
      {R"({"id":1})", "id", "error"},
      {R"({"id":true})", "id", "error"},
      {R"({"id":["a"]})", "id", "error"},
      {R"({"id":{}})", "id", "error"},
      // Integers.
      {R"({"port":-1})", "port", "-1"},
      {R"({"port":9223372036854775807})", "port", "9223372036854775807"},
      {R"({"port":80.0})", "port", "error"},
      {R"({"port":8e1})", "port", "error"},
      {R"({"port":"80"})", "port", "error"},
      {R"({"port":9223372036854775808})", "port", "error"},
      {R"({"stake":-9223372036854775809})", "stake", "error"},
      {R"({"latency_ms":-0})", "latency_ms", "0"},
      {R"({"connection_age_seconds":[]})", "connection_age_seconds", "error"},
      // Uptime.
      {R"({"uptime":100})", "uptime", "100"},
      {R"({"uptime":99.95})", "uptime", "99.95"},
      {R"({"uptime":0.0000001})", "uptime", "1e-7"},
      {R"({"uptime":2e21})", "uptime", "2e+21"},
      {R"({"uptime":-0.0})", "uptime", "-0"},
      {R"({"uptime":1e-400})", "uptime", "0"},
      {R"({"uptime":1E2})", "uptime", "100"},
      {R"({"uptime":1e400})", "uptime", "error"},
      {R"({"uptime":"99"})", "uptime", "error"},
      // Booleans.
      {R"({"connected":true})", "connected", "true"},
      {R"({"is_validator":false})", "is_validator", "false"},
      {R"({"connected":1})", "connected", "error"},
      {R"({"connected":"true"})", "connected", "error"},
      // Subnets: two empty states kept apart; null elements become empty texts.
      {R"({})", "subnet_ids", "null"},
      {R"({"subnet_ids":null})", "subnet_ids", "null"},
      {R"({"subnet_ids":[]})", "subnet_ids", "[]"},
      {R"({"subnet_ids":["a",null]})", "subnet_ids", R"(["a",""])"},
      {R"({"subnet_ids":["a"],"subnet_ids":["b","c"]})", "subnet_ids", R"(["b","c"])"},
      {R"({"subnet_ids":["a"],"subnet_ids":null})", "subnet_ids", "null"},
      {R"({"subnet_ids":[1]})", "subnet_ids", "error"},
      {R"({"subnet_ids":[["a"]]})", "subnet_ids", "error"},
      {R"({"subnet_ids":"a"})", "subnet_ids", "error"},
      // Instants keep their offset; offset zero comes back as Z.
      {R"({"last_seen":"2025-05-26T09:40:42Z"})", "last_seen", R"("2025-05-26T09:40:42Z")"},
      {R"({"last_seen":"2025-05-26T09:40:42+00:00"})", "last_seen", R"("2025-05-26T09:40:42Z")"},
      {R"({"last_seen":"2025-05-26T09:40:42.500-03:30"})", "last_seen",
       R"("2025-05-26T09:40:42.5-03:30")"},
      {R"({"last_seen":"2025-05-26T09:40:42+24:00"})", "last_seen", "error"},
      {R"({"last_seen":"2025\u002d05-26T09:40:42Z"})", "last_seen", "error"},
      {R"({"last_seen":1748245242})", "last_seen", "error"},
      // null leaves a scalar field unchanged: the earlier value stays.
      {R"({"port":80,"port":null})", "port", "80"},
      {R"({"id":"x","id":null})", "id", R"("x")"},
      {R"({"last_seen":"2025-05-26T09:40:42Z","last_seen":null})", "last_seen",
       R"("2025-05-26T09:40:42Z")"},
      // Later duplicates win.
      {R"({"port":1,"port":2})", "port", "2"},
      // Member names: exact first, then case-folded; unknown names skipped but validated.
      {R"({"ID":"x"})", "id", R"("x")"},
      {R"({"Id":"x"})", "id", R"("x")"},
      {R"({"NODE_ID":"n"})", "node_id", R"("n")"},
      {R"({"nodeid":"n"})", "node_id", R"("")"},
      {R"({"\u0069d":"x"})", "id", R"("x")"},
      {"{\"\xc5\xbftake\":7}", "stake", "7"},  // long s
      {"{\"ID\":\"first\",\"id\":\"second\"}", "id", R"("second")"},
      {R"({"extra":{"deep":[1,{"x":null}]},"port":5})", "port", "5"},
      {R"({"extra":[1,}],"port":5})", "port", "error"},
  };
  for (const auto& c : cases) {
    const std::string got = rewrite(c.body);
    // A failed read is compared as the bare word "error"; otherwise only the member named by the
    // key is.
    EXPECT_EQ(got == "error" ? got : member(got, c.key), c.want) << c.body;
  }
}

TEST(PeerJsonTest, WrongKindFailsButReadingGoesOnWhileSyntaxErrorsStopAtOnce) {
  // Reading continues after a wrong kind, so a later syntax error is the one reported.
  const auto later = readPeerStream(R"({"port":"x","id":tru})");
  // The text for port is recorded as a wrong kind and skipped; then the cut-off literal for id
  // breaks the syntax, and that error wins.
  ASSERT_FALSE(later.ok());
  EXPECT_NE(later.error().find("invalid character"), std::string::npos) << later.error();

  const auto kind = readPeerStream(R"({"port":"x","id":"ok"})");
  // The same wrong kind without a syntax error: the valid id that follows does not rescue the
  // read, and the message names port.
  ASSERT_FALSE(kind.ok());
  EXPECT_NE(kind.error().find("port"), std::string::npos) << kind.error();
}

TEST(PeerJsonTest, TopLevelAndStreamVersusWhole) {
  struct Case {
    std::string text;
    bool streamOk;
    bool wholeOk;
  };
  // The two modes differ only where something follows a complete value: {}} passes in stream mode
  // because reading ends at the first closing brace. Texts with no complete value, or with a top
  // level other than an object or null, fail in both.
  const Case cases[] = {
      {"null", true, true},
      {" \t\r\nnull\n", true, true},
      {"{}", true, true},
      {R"({"id":"a"} {"id":"b"})", true, false},
      {R"({"id":"a"}garbage)", true, false},
      {"{\"id\":\"a\"}\xff\xfe", true, false},
      {"nullx", true, false},
      {"", false, false},
      {"  \n", false, false},
      {"{", false, false},
      {R"({"id":"a")", false, false},
      {R"({"id":)", false, false},
      {"[]", false, false},
      {R"("peer")", false, false},
      {"42", false, false},
      {"true", false, false},
      {"{}}", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readPeerStream(c.text).ok(), c.streamOk) << c.text;
    EXPECT_EQ(readPeerWhole(c.text).ok(), c.wholeOk) << c.text;
  }

  const auto stream = readPeerStream(R"({"id":"a","port":1} {"id":"b"})");
  ASSERT_TRUE(stream.ok());
  // The second object has another id, so this shows that the first value alone fills the record.
  EXPECT_EQ(stream->ID, "a");
  EXPECT_EQ(stream->Port, 1);
  const auto empty = readPeerStream("null");
  ASSERT_TRUE(empty.ok());
  // A top-level null reads as a record with every field at its default.
  EXPECT_EQ(empty.value(), Peer{});
}

TEST(PeerJsonTest, RoundTripKeepsTheRecordAndItsText) {
  // Gathers edge values in one record: texts that need escapes, a negative zero, a negative port
  // and an empty list as opposed to none.
  Peer odd = fullPeer();
  odd.ID = "a<b>&c\"\\\x01\t\xe2\x80\xa8\x7f\xc3\xa9";
  odd.Uptime = -0.0;
  odd.Port = -1;
  // 23 hours and 59 minutes west, or -86340 s; an offset of 24 hours is refused on reading.
  odd.LastSeen.offsetSeconds = -(23 * 3600 + 59 * 60);
  // A single nanosecond needs all nine decimals to survive the trip.
  odd.LastSeen.nanos = 1;
  odd.SubnetIDs = SubnetList{};
  for (const Peer& p : {fullPeer(), Peer{}, odd}) {
    const std::string text = peerToJson(p);
    const auto back = readPeerWhole(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error();
    EXPECT_EQ(back.value(), p) << text;
    // Writing once more must give the same bytes, which checks the text itself and not only what
    // the equality operator looks at.
    EXPECT_EQ(peerToJson(back.value()), text);
  }
}

TEST(PeerJsonTest, EqualityComparesShownValues) {
  Peer a = fullPeer();
  Peer b = fullPeer();
  // The monotonic reading is never written, so two records that differ only there count as equal.
  b.LastSeen.monotonicNanos = 12345;  // not shown
  EXPECT_EQ(a, b);
  // As plain doubles these two would be equal; only the comparison of their bits tells them apart.
  b.Uptime = 0;
  a.Uptime = -0.0;
  EXPECT_NE(a, b);  // written 0 and -0
  b = fullPeer();
  b.SubnetIDs = SubnetList{};
  a = fullPeer();
  a.SubnetIDs.reset();
  EXPECT_NE(a, b);  // null and [] differ
  b.LastSeen.offsetSeconds = 0;
  a = fullPeer();
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace velquor
