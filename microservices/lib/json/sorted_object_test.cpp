/*
 * Builds objects through chained setters and compares the exact text appended, so member order,
 * escaping and value forms are checked together. One test nests an object in an array; the other
 * covers a repeated name, an existing prefix and an object without members.
 */
#include "json/sorted_object.h"

#include <gtest/gtest.h>

#include <string>

namespace json {
namespace {

TEST(SortedObjectTest, MembersInByteOrderWhateverTheInsertionOrder) {
  base::Instant at;
  at.seconds = 1748252442;  // 2025-05-26T09:40:42Z
  at.nanos = 500000000;
  // 7200 seconds is +02:00, so 09:40:42 UTC is expected as 11:40:42, and 500000000 nanoseconds as
  // .5.
  at.offsetSeconds = 7200;

  SortedObject peer;
  peer.integer("port", 7400).string("node_id", "node-a").string("id", "peer-a").string(
      "address", "10.0.0.5<&>");
  SortedObject message;
  // The callback holds peer by reference, so peer has to outlive the appendTo call.
  message.instant("timestamp", at)
      .string("source", "velquor-1")
      .nested("peers", [&peer](Writer& w) {
        w.beginArray();
        peer.write(w);
        w.endArray();
      });

  std::string out;
  message.appendTo(out);
  EXPECT_EQ(out,
            R"({"peers":[{"address":"10.0.0.5\u003c\u0026\u003e","id":"peer-a","node_id":"node-a",)"
            R"("port":7400}],"source":"velquor-1","timestamp":"2025-05-26T11:40:42.5+02:00"})");
}

TEST(SortedObjectTest, ByteOrderReplacementAndKinds) {
  SortedObject o;
  o.boolean("b", true)
      .null("\xc3\xa9")  // a non-ASCII name sorts after every ASCII one
      .number("Z", 99.5)
      .integer("a", 1)
      .integer("a", 2)  // a repeated name replaces its value in place
      .string("_", "");
  std::string out = "prefix ";
  o.appendTo(out);
  EXPECT_EQ(out, "prefix {\"Z\":99.5,\"_\":\"\",\"a\":2,\"b\":true,\"\xc3\xa9\":null}");

  std::string empty;
  SortedObject().appendTo(empty);
  EXPECT_EQ(empty, "{}");
}

}  // namespace
}  // namespace json
