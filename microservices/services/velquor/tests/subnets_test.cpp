// The per-subnet views through the real binary and a real Redis server: the subnet filter of the
// list and best-peer endpoints (beside the kept unfiltered answers), and GET /subnets as the table
// changes. Time-outs come from the sweep, driven on a hand-moved clock in-process. Every answer is
// also checked against the API description.

#include <signal.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "api/subnet_handlers.h"
#include "redis/testing/redis_server.h"
#include "tests/answer_check.h"
#include "tests/http_client.h"
#include "tests/service_fixture.h"
#include "tests/service_process.h"

namespace velquor {
namespace {

using testing::freePort;
using testing::HttpAnswer;
using testing::HttpClient;
using testing::listedIds;
using testing::ServiceProcess;
using namespace std::chrono_literals;

// Each test gets its own Redis server and service process, so the table starts empty.
class Subnets : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = freePort();
    service_ = std::make_unique<ServiceProcess>(std::map<std::string, std::string>{
        {"REDIS_URL", redisServer_.url()}, {"PORT", std::to_string(port_)}});
    ASSERT_TRUE(service_->waitForPort(port_)) << service_->log();
    client_ = std::make_unique<HttpClient>(port_);
  }
  // The client goes first, so its connection is closed before the service is told to stop. The
  // recorded answers are checked last, for the whole test at once.
  void TearDown() override {
    client_.reset();
    service_->signal(SIGTERM);
    EXPECT_EQ(service_->waitForExit(), 0) << service_->log();
    EXPECT_EQ(answers_.complaints(VELQUOR_DOCS_DIR), "");
  }

  // Tests send through here rather than through client_, since an answer that is not recorded
  // escapes the check in TearDown().
  HttpAnswer send(const std::string& method, const std::string& target,
                  const std::string& body = "") {
    HttpAnswer answer = client_->send(method, target, body);
    answers_.record(method, target, answer);
    return answer;
  }

  // Expects 201 for a new id and for an update alike. A failed ASSERT leaves only this helper, and
  // the calling test goes on.
  void add(const std::string& json) { ASSERT_EQ(send("POST", "/peers", json).status, 201) << json; }


  // Declared before service_ and so destroyed after it: the process is gone before its Redis
  // server.
  redis::testing::RedisServer redisServer_;
  uint16_t port_ = 0;
  std::unique_ptr<ServiceProcess> service_;
  std::unique_ptr<HttpClient> client_;
  testing::AnswerCheck answers_;
};

// The peers carry near misses of "s1" (another case, a trailing space), so a filter that trims or
// folds case would return too many.
TEST_F(Subnets, FilterKeepsPeersListingExactlyThatSubnet) {
  // Scores (uptime * 100 - latency): d 9990, a 9900, b 9890, f 9000, e 8000; c is disconnected.
  add(R"({"id":"a","connected":true,"is_validator":true,"uptime":99.5,"latency_ms":50,"subnet_ids":["s1","s2"]})");
  add(R"({"id":"b","connected":true,"uptime":99,"latency_ms":10,"subnet_ids":["s1"]})");
  // The highest uptime of all, yet disconnected: c must be missing from every best-peer answer.
  add(R"({"id":"c","connected":false,"is_validator":true,"uptime":100,"subnet_ids":["s1","S1"]})");
  add(R"({"id":"d","connected":true,"is_validator":true,"uptime":99.9,"subnet_ids":["s2","s1 "]})");
  // Without subnet_ids, e appears only in answers that no subnet filter narrows.
  add(R"({"id":"e","connected":true,"uptime":80})");
  // The empty name shows that "?subnet=" means no filter: taken as a filter for "", it would list
  // f alone. The "&" in the other name has to be sent as %26, or it would end the value.
  add(R"({"id":"f","connected":true,"is_validator":true,"uptime":90,"subnet_ids":["","a&b"]})");

  // The order matters: the unfiltered requests are repeated after filtered ones, with the table
  // unchanged in between, to show that a filtered answer does not replace the kept one.
  const struct {
    const char* target;
    std::vector<std::string> ids;
    bool ordered;  // best peers come in score order; lists of equal ages in any
  } cases[] = {
      {"/peers", {"a", "b", "c", "d", "e", "f"}, false},
      {"/peers?subnet=s1", {"a", "b", "c"}, false},
      {"/peers", {"a", "b", "c", "d", "e", "f"}, false},  // the kept answer is untouched
      {"/peers?subnet=s1&connected=true", {"a", "b"}, false},
      {"/peers?validators=true&subnet=s1", {"a", "c"}, false},
      {"/peers?subnet=s1&connected=true&validators=true", {"a"}, false},
      {"/peers?connected=true&validators=true", {"a", "d", "f"}, false},
      {"/peers?subnet=S1", {"c"}, false},
      {"/peers?subnet=s1%20", {"d"}, false},
      {"/peers?subnet=s1+", {"d"}, false},  // "+" is a space
      {"/peers?subnet=s2&subnet=s1", {"a", "d"}, false},  // the first occurrence counts
      {"/peers?subnet=a%26b", {"f"}, false},
      {"/peers?subnet=nope", {}, false},
      {"/peers?subnet=", {"a", "b", "c", "d", "e", "f"}, false},  // empty: no filter
      {"/peers?subnet", {"a", "b", "c", "d", "e", "f"}, false},
      {"/peers/best?count=1", {"d"}, true},
      {"/peers/best?count=1&subnet=s1", {"a"}, true},
      {"/peers/best?count=1", {"d"}, true},
      {"/peers/best?subnet=s1", {"a", "b"}, true},
      {"/peers/best?subnet=s2", {"d", "a"}, true},
      {"/peers/best?subnet=s2&count=1", {"d"}, true},
      {"/peers/best?subnet=s1&count=0", {}, true},
      {"/peers/best?subnet=s1&count=-1", {}, true},
      {"/peers/best?subnet=&count=3", {"d", "a", "b"}, true},
      {"/peers/best", {"d", "a", "b", "f", "e"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpAnswer answer = send("GET", c.target);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Content-Type"), "application/json");
    std::vector<std::string> got = listedIds(answer.body);
    // The expected ids are written in alphabetical order, so only unordered answers are sorted.
    // Best-peer answers are compared as they came.
    if (!c.ordered) std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.ids);
  }
}

TEST_F(Subnets, CountsFollowAddsUpdatesAndRemovalMarks) {
  EXPECT_EQ(send("GET", "/subnets").body, "{}\n");

  // Names s1 twice, yet must count once there: the total of s1 below is 1.
  add(R"({"id":"a","connected":true,"is_validator":true,"subnet_ids":["s1","s2","s1"]})");
  add(R"({"id":"b","connected":true,"subnet_ids":["s2"]})");
  add(R"({"id":"c","connected":false,"is_validator":true,"subnet_ids":["s2","<x>"]})");
  HttpAnswer answer = send("GET", "/subnets");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Content-Type"), "application/json");
  // In s2 are a, b and c: three in total, a and b connected, a and c validators. The name <x>
  // comes back with its angle brackets escaped, and the names are in sorted order.
  EXPECT_EQ(answer.body,
            R"({"\u003cx\u003e":{"connected":0,"total":1,"validators":1},)"
            R"("s1":{"connected":1,"total":1,"validators":1},)"
            R"("s2":{"connected":2,"total":3,"validators":2}})"
            "\n");

  // An update replaces the list; a removal mark disconnects.
  add(R"({"id":"a","connected":true,"is_validator":false,"subnet_ids":["s3"]})");
  ASSERT_EQ(send("DELETE", "/peers/b").status, 200);
  // s1 is gone, since a was its only peer. s2 keeps b, marked but still in the table, and c: two
  // in total, none connected, c the one validator.
  EXPECT_EQ(send("GET", "/subnets").body,
            R"({"\u003cx\u003e":{"connected":0,"total":1,"validators":1},)"
            R"("s2":{"connected":0,"total":2,"validators":1},)"
            R"("s3":{"connected":1,"total":1,"validators":0}})"
            "\n");
}

TEST(SubnetsInProcess, TimedOutPeersCountAsDisconnectedAndDroppedOnesVanish) {
  testing::ServiceFixture f;
  // Calls the handler directly on the registry, without a server, so the counts are those of the
  // table at that moment.
  auto counts = [&] {
    http::Request request;
    http::Response response;
    subnetsHandler(f.service->registry)(request, response);
    return response.body;
  };
  Peer early = testing::ServiceFixture::samplePeer("early");  // subnet-1, subnet-2
  ASSERT_TRUE(f.service->registry.AddPeer(early));
  f.clock.advance(200s);
  Peer late = testing::ServiceFixture::samplePeer("late");
  late.SubnetIDs = SubnetList{"subnet-2"};
  ASSERT_TRUE(f.service->registry.AddPeer(late));

  f.clock.advance(101s);  // early: 301 s, timed out; late: 101 s
  f.service->sweepOnce();
  // A timed-out peer stays in the totals: early still counts in both subnets, and only late is
  // connected. Both sample peers are validators.
  EXPECT_EQ(counts(), R"({"subnet-1":{"connected":0,"total":1,"validators":1},)"
                      R"("subnet-2":{"connected":1,"total":2,"validators":2}})"
                      "\n");

  // late is now 1601 s old: past the time-out but not yet dropped, so subnet-2 remains with one
  // disconnected peer. subnet-1 had only early and vanishes.
  f.clock.advance(1500s);  // early: 1801 s, dropped; late timed out
  f.service->sweepOnce();
  EXPECT_EQ(counts(), R"({"subnet-2":{"connected":0,"total":1,"validators":1}})"
                      "\n");

  // The gauge is filled by the refresh, which has to come before collect(). Its value of 0 matches
  // the connected count, as total and validators are both 1 here.
  f.service->refreshMetricsOnce();
  std::vector<prom::MetricFamilySnapshot> families;
  f.service->subnetGauge->collect(families);
  ASSERT_EQ(families.size(), 1u);
  ASSERT_EQ(families[0].metrics.size(), 1u);
  EXPECT_EQ(families[0].metrics[0].labels, (std::vector<prom::LabelPair>{{"subnet", "subnet-2"}}));
  EXPECT_EQ(families[0].metrics[0].value, 0);
}

}  // namespace
}  // namespace velquor
