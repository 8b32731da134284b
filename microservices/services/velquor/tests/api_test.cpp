// The HTTP interface through the service's route table, served in-process by the real HTTP server
// over loopback sockets, on a real Redis server: every answer of the peer and probe endpoints byte
// for byte, the router's own answers, and the query parsing. Every answer a test receives is also
// checked against the API description (docs/openapi.yaml) when it ends. What only the binary shows
// (the environment, exit statuses, signals) is tested in lifecycle_test.cpp.

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/answer_check.h"
#include "tests/http_client.h"
#include "tests/served_service.h"

namespace velquor {
namespace {

using testing::HttpAnswer;
using testing::HttpClient;
using testing::listedIds;
using testing::ServedService;
using namespace std::chrono_literals;

constexpr const char* kPlain = "text/plain; charset=utf-8";
constexpr const char* kJson = "application/json";

// A fresh service (empty table, own Redis server) for every test.
class Api : public ::testing::Test {
 protected:
  void SetUp() override { startService(); }
  void TearDown() override {
    // The client goes first, so that its connection is closed before the server behind it is torn
    // down.
    client_.reset();
    served_.reset();
    // Every answer of the test must be one that the API description lists for its route, method
    // and status, with the headers and body it describes.
    EXPECT_EQ(answers_.complaints(VELQUOR_DOCS_DIR), "");
  }

  // Replaces the service with one of the given limit and node id.
  void startService(int64_t maxPeers = 100, const std::string& nodeId = "velquor-1") {
    client_.reset();
    // Resetting first ends the old service before the new one is built; the assignment below alone
    // would construct the new one while the old one still ran.
    served_.reset();
    served_ = std::make_unique<ServedService>(maxPeers, nodeId);
    client_ = std::make_unique<HttpClient>(served_->port());
  }

  // The tests send their requests through here and not through client_ directly, because this is
  // where an answer enters the log that TearDown() checks.
  HttpAnswer send(const std::string& method, const std::string& target,
                  const std::string& body = "") {
    HttpAnswer answer = client_->send(method, target, body);
    answers_.record(method, target, answer);
    return answer;
  }

  // A failed ASSERT leaves only this helper, so the calling test goes on after the failure has
  // been noted.
  void add(const std::string& json) { ASSERT_EQ(send("POST", "/peers", json).status, 201) << json; }


  // An error is plain text ending in a newline, with the nosniff header that successful probe
  // answers lack (see ProbesAndStatus).
  static void expectError(const HttpAnswer& answer, int status, const std::string& message) {
    EXPECT_EQ(answer.status, status);
    EXPECT_EQ(answer.body, message + "\n");
    EXPECT_EQ(answer.header("Content-Type"), kPlain);
    EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff");
  }

  std::unique_ptr<ServedService> served_;
  std::unique_ptr<HttpClient> client_;
  testing::AnswerCheck answers_;
};

TEST_F(Api, AddLookUpAndRemoveAPeer) {
  const std::string body =
      R"({"id":"crud","address":"10.0.0.5","port":7400,"node_id":"n<1>","connected":true,)"
      R"("version":"1.0","latency_ms":40,"uptime":99.5,"is_validator":true,"stake":7,)"
      R"("subnet_ids":["a",null],"connection_age_seconds":99,"unknown":{"x":[1]}} trailing)";
  HttpAnswer added = send("POST", "/peers", body);
  ASSERT_EQ(added.status, 201);
  EXPECT_EQ(added.header("Content-Type"), kJson);
  // The answer carries the service's time stamp and a connection age of 0.
  const std::string prefix =
      R"({"id":"crud","address":"10.0.0.5","port":7400,"node_id":"n\u003c1\u003e",)"
      R"("connected":true,"last_seen":")";
  const std::string suffix =
      R"(","version":"1.0","latency_ms":40,"uptime":99.5,"is_validator":true,"stake":7,)"
      R"("subnet_ids":["a",""],"connection_age_seconds":0})"
      "\n";
  // The known head and tail are checked first, so that what lies between them is exactly the time
  // stamp compared below.
  ASSERT_EQ(added.body.substr(0, prefix.size()), prefix);
  ASSERT_EQ(added.body.substr(added.body.size() - suffix.size()), suffix);
  EXPECT_EQ(added.body.substr(prefix.size(), added.body.size() - prefix.size() - suffix.size()),
            "2025-05-26T09:40:42+02:00");

  HttpAnswer found = send("GET", "/peers/crud");
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.header("Content-Type"), kJson);
  EXPECT_EQ(found.body, added.body);

  // Removal only marks the peer as disconnected and keeps its record. That is why the second
  // DELETE answers like the first, and why the GET afterwards is still 200.
  for (int round = 0; round < 2; ++round) {
    HttpAnswer removed = send("DELETE", "/peers/crud");
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(removed.body, "{\"status\":\"removed\"}\n");
    EXPECT_EQ(removed.header("Content-Type"), kPlain);
  }
  HttpAnswer afterRemoval = send("GET", "/peers/crud");
  EXPECT_EQ(afterRemoval.status, 200);
  EXPECT_NE(afterRemoval.body.find(R"("connected":false)"), std::string::npos);

  // The id is percent-decoded before the lookup, so the message shows a space where the request
  // had %20. Unlike a removed peer, one never added is 404.
  expectError(send("GET", "/peers/nobody%20here"), 404, "peer nobody here not found");
  expectError(send("DELETE", "/peers/nobody"), 404, "peer nobody not found");
}

TEST_F(Api, RefusesBadBodies) {
  // Covers missing input, JSON that is not an object, members of the wrong type and an object cut
  // short. 80.0 is refused for an integer member although its value is whole, and 1 is not taken
  // for true.
  for (const char* body : {"", "  \n", "[]", "\"x\"", "1", R"({"port":"80"})",
                                 R"({"port":80.0})", R"({"connected":1})", R"({"id":"x")"}) {
    SCOPED_TRACE(body);
    expectError(send("POST", "/peers", body), 400, "Invalid JSON");
  }
}

TEST_F(Api, NullBodyAddsAnEmptyRecord) {
  // Unlike the other bodies that are not objects, null is accepted and leaves each field at its
  // default, even the id.
  HttpAnswer added = send("POST", "/peers", "null");
  EXPECT_EQ(added.status, 201);
  // The eight characters compared are {"id":"" up to the closing quote of the empty id.
  EXPECT_EQ(added.body.substr(0, 8), R"({"id":"")");
}

TEST_F(Api, UpdateAnswersWithTheMergedRecord) {
  ASSERT_EQ(send("POST", "/peers", R"({"id":"upd","node_id":"first","version":"1.0","connected":true})").status, 201);
  // Leaves out node_id and version, which must survive from the first request, and adds an
  // address.
  HttpAnswer updated = send("POST", "/peers", R"({"id":"upd","address":"h","connected":true})");
  EXPECT_EQ(updated.status, 201);
  EXPECT_NE(updated.body.find(R"("node_id":"first")"), std::string::npos) << updated.body;
  EXPECT_NE(updated.body.find(R"("version":"1.0")"), std::string::npos) << updated.body;
  // The year 1 is how an unset time would be printed; the merged record has to carry a real
  // last_seen.
  EXPECT_EQ(updated.body.find("0001-01-01"), std::string::npos) << updated.body;
  // The answer to the update has to be the record as stored, byte for byte, and not an echo of the
  // request.
  EXPECT_EQ(send("GET", "/peers/upd").body, updated.body);
}

TEST_F(Api, ListFiltersFollowTheQuery) {
  add(R"({"id":"cv","connected":true,"is_validator":true})");
  add(R"({"id":"c","connected":true})");
  add(R"({"id":"v","is_validator":true})");
  add(R"({"id":"none"})");

  using V = std::vector<std::string>;
  // The ids are sorted because the order of the list is not under test, only which peers are in
  // it.
  auto listed = [&](const std::string& query) {
    HttpAnswer answer = send("GET", "/peers" + query);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Content-Type"), kJson);
    EXPECT_EQ(answer.body.back(), '\n');
    V out = listedIds(answer.body);
    std::sort(out.begin(), out.end());
    return out;
  };
  // Only the exact text "true" filters; TRUE and 1 do not. Of repeated parameters the first
  // counts, so false followed by true lists everyone. Names and values are percent-decoded (%74 is
  // t, %65 is e). A parameter with a broken escape such as %zz is dropped, which lets the next one
  // count, and empty parameters are skipped. A semicolon does not separate parameters, so that
  // query filters nothing.
  const struct {
    const char* query;
    V expected;
  } cases[] = {
      {"", {"c", "cv", "none", "v"}},
      {"?connected=true", {"c", "cv"}},
      {"?validators=true", {"cv", "v"}},
      {"?connected=true&validators=true", {"cv"}},
      {"?connected=TRUE", {"c", "cv", "none", "v"}},
      {"?connected=1", {"c", "cv", "none", "v"}},
      {"?connected=true&connected=false", {"c", "cv"}},
      {"?connected=false&connected=true", {"c", "cv", "none", "v"}},
      {"?connected=%74rue", {"c", "cv"}},
      {"?connected=true;x=1", {"c", "cv", "none", "v"}},
      {"?connected=%zz&connected=true", {"c", "cv"}},
      {"?&&connected=true", {"c", "cv"}},
      {"?conn%65cted=true", {"c", "cv"}},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(c.query), c.expected) << c.query;
}

// With no peers each list must be [] and never null, which a client iterating over the answer
// could not handle.
TEST_F(Api, EmptyListsAreArrays) {
  for (const char* target : {"/peers", "/peers?connected=true", "/peers/best", "/peers/best?count=0"}) {
    HttpAnswer answer = send("GET", target);
    EXPECT_EQ(answer.status, 200) << target;
    EXPECT_EQ(answer.body, "[]\n") << target;
    EXPECT_EQ(answer.header("Content-Type"), kJson) << target;
  }
}

TEST_F(Api, BestPeersCount) {
  // Ids p100 to p111 get uptimes 50 to 61, so a higher number in the id means a better peer.
  for (int i = 0; i < 12; ++i) {
    add(R"({"id":"p)" + std::to_string(100 + i) + R"(","connected":true,"uptime":)" +
        std::to_string(50 + i) + "}");
  }
  // Has the highest uptime of all but is disconnected. If it were ranked, count=100 would give 13
  // and it would lead the list.
  add(R"({"id":"down","connected":false,"uptime":100})");

  // A count that is missing, empty, not a whole number or too large for an integer falls back to
  // 10. In a query + means a space, so "+3" is read as " 3" and falls back, while %2B3 is a real
  // "+3" and gives 3. Zero and negative counts give an empty list, and a count above the number of
  // connected peers gives all 12.
  const struct {
    const char* query;
    size_t expected;
  } cases[] = {
      {"", 10},          {"?count=", 10},     {"?count=abc", 10},  {"?count=3.0", 10},
      {"?count=%203", 10}, {"?count=99999999999999999999", 10}, {"?count=+3", 10},
      {"?count=%2B3", 3}, {"?count=003", 3},  {"?count=0", 0},     {"?count=-1", 0},
      {"?count=100", 12}, {"?count=3&count=5", 3},
  };
  for (const auto& c : cases) {
    HttpAnswer answer = send("GET", std::string("/peers/best") + c.query);
    EXPECT_EQ(answer.status, 200) << c.query;
    EXPECT_EQ(listedIds(answer.body).size(), c.expected) << c.query;
  }
  // Best first: the highest uptime leads.
  EXPECT_EQ(listedIds(send("GET", "/peers/best?count=2").body), (std::vector<std::string>{"p111", "p110"}));
}

TEST_F(Api, PeerLimitGives409) {
  startService(2);
  // Two records fill the table, one connected and one not; the three requests below differ in how
  // they relate to these.
  add(R"({"id":"a","connected":true})");
  add(R"({"id":"b"})");
  expectError(send("POST", "/peers", R"({"id":"c"})"), 409, "maximum number of peers reached (2)");
  // The table is full, but updating a connected peer takes no new place and passes.
  EXPECT_EQ(send("POST", "/peers", R"({"id":"a","connected":true})").status, 201);
  // This id is in the table as well, but disconnected, and its update is refused just like the new
  // peer c. Being known is not enough to get past the limit.
  expectError(send("POST", "/peers", R"({"id":"b"})"), 409, "maximum number of peers reached (2)");
}

TEST_F(Api, RouterAnswers) {
  // A peer whose id equals the fixed path segment "best". GET /peers/best must still mean the
  // ranking, empty here because the peer is not connected, while DELETE has no such fixed route
  // and reaches the peer.
  add(R"({"id":"best"})");
  // Paths and methods are case-sensitive, and a trailing slash makes a different path. An escaped
  // slash in an id fits no route, while an escaped space reaches the peer lookup, as the different
  // 404 texts show. Paths with //, . or .. are redirected to their cleaned form whether or not
  // that form has a route, and the query is carried over untouched, even with a broken escape in
  // it.
  const struct {
    const char* method;
    const char* target;
    int status;
    const char* location;  // for 301
    const char* body;      // nullptr: not checked
  } cases[] = {
      {"GET", "/peers/best", 200, nullptr, "[]\n"},
      {"DELETE", "/peers/best", 200, nullptr, "{\"status\":\"removed\"}\n"},
      {"POST", "/peers/best", 405, nullptr, ""},
      {"PUT", "/peers", 405, nullptr, ""},
      {"PATCH", "/peers/x", 405, nullptr, ""},
      {"POST", "/health", 405, nullptr, ""},
      {"HEAD", "/health", 405, nullptr, nullptr},
      {"get", "/health", 405, nullptr, ""},
      {"GET", "/Health", 404, nullptr, "404 page not found\n"},
      {"GET", "/health/", 404, nullptr, "404 page not found\n"},
      {"GET", "/peers/", 404, nullptr, "404 page not found\n"},
      {"GET", "/", 404, nullptr, "404 page not found\n"},
      {"GET", "/metrics/", 404, nullptr, "404 page not found\n"},
      {"GET", "/peers/a%2Fb", 404, nullptr, "404 page not found\n"},
      {"GET", "//peers?connected=true", 301, "/peers?connected=true", ""},
      {"GET", "/peers/../status", 301, "/status", ""},
      {"DELETE", "//peers/x", 301, "/peers/x", ""},
      {"GET", "/peers/.", 301, "/peers", ""},
      {"GET", "/peers/..", 301, "/", ""},
      {"GET", "/nowhere/../x/./y?a=%zz&b", 301, "/x/y?a=%zz&b", ""},
      {"GET", "/peers/a%20b", 404, nullptr, "peer a b not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    HttpAnswer answer = send(c.method, c.target);
    EXPECT_EQ(answer.status, c.status);
    if (c.body) {
      EXPECT_EQ(answer.body, c.body);
    }
    if (c.location) {
      EXPECT_EQ(answer.header("Location"), c.location);
    }
    // Redirects and 405 answers are bare: no content type, and no Allow header listing the
    // permitted methods.
    if (c.status == 301 || c.status == 405) {
      EXPECT_FALSE(answer.header("Content-Type").has_value());
      EXPECT_FALSE(answer.header("Allow").has_value());
    }
  }
}

TEST_F(Api, ProbesAndStatus) {
  // A negative limit is reported as given, and the node id holds the three characters that the
  // JSON output has to escape.
  startService(-3, "node<&>");
  HttpAnswer health = send("GET", "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "{\"status\":\"healthy\"}\n");
  EXPECT_EQ(health.header("Content-Type"), kPlain);
  EXPECT_FALSE(health.header("X-Content-Type-Options").has_value());

  HttpAnswer ready = send("GET", "/ready");
  EXPECT_EQ(ready.status, 200);
  EXPECT_EQ(ready.body, "{\"status\":\"ready\"}\n");
  EXPECT_EQ(ready.header("Content-Type"), kPlain);

  // The timestamp is the service clock's (2025-05-26T09:40:42+02:00).
  HttpAnswer status = send("GET", "/status");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.header("Content-Type"), kJson);
  // Compared as a whole, which also fixes the alphabetical order of the members. 1748245242 is
  // 07:40:42 UTC, the same instant as the clock's 09:40:42+02:00.
  EXPECT_EQ(status.body,
            R"({"connected_peers":0,"max_peers":-3,"node_id":"node\u003c\u0026\u003e",)"
            R"("service":"velquor","timestamp":1748245242,"total_peers":0,"validator_peers":0})"
            "\n");
}

TEST_F(Api, StatusCountsDisconnectedValidators) {
  startService(10);
  add(R"({"id":"v","connected":true,"is_validator":true})");
  add(R"({"id":"c","connected":true})");
  // After this, v is disconnected but its record stays. The status therefore shows one connected
  // peer (c), yet two in total and still one validator.
  ASSERT_EQ(send("DELETE", "/peers/v").status, 200);
  const std::string body = send("GET", "/status").body;
  // The opening brace here and the closing brace in the next check tie the two fragments to the
  // start and the end of the object.
  EXPECT_NE(body.find(R"({"connected_peers":1,"max_peers":10,)"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("total_peers":2,"validator_peers":1})"), std::string::npos) << body;
}

TEST_F(Api, ReadinessFollowsRedis) {
  // From here on /health must stay 200, since it tells only that the process is alive, while
  // /ready has to follow the store.
  served_->redisServer.stop();
  HttpAnswer health = send("GET", "/health");
  EXPECT_EQ(health.status, 200);
  HttpAnswer notReady = send("GET", "/ready");
  EXPECT_EQ(notReady.status, 503);
  EXPECT_EQ(notReady.body, "{\"reason\":\"redis unavailable\",\"status\":\"not ready\"}\n");
  EXPECT_EQ(notReady.header("Content-Type"), kPlain);

  // Writes still succeed from the table while Redis is away.
  EXPECT_EQ(send("POST", "/peers", R"({"id":"offline","connected":true})").status, 201);
  EXPECT_EQ(send("GET", "/peers/offline").status, 200);

  served_->redisServer.start();
  // Ready again once the client's background re-dial has found the server.
  HttpAnswer ready;
  // The status is tested before the clock, so a success on the last poll still counts. The answers
  // received while waiting are recorded too and have to match the description; if the deadline
  // passes, the check below fails.
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       ready.status != 200 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(100ms);
    ready = send("GET", "/ready");
  }
  EXPECT_EQ(ready.status, 200);
  EXPECT_EQ(ready.body, "{\"status\":\"ready\"}\n");
}

}  // namespace
}  // namespace velquor
