// Deferred answers: the loop serves others while an answer waits, pipelined answers keep their
// order, a handle dropped unfinished answers 500, and a handle never finished does not hold up the
// server's end.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/server_test_support.h"

namespace http {
namespace {

using namespace std::chrono_literals;
using test::Client;
using test::ServerTest;

// Defers the answers to "/later" and keeps their handles; answers everything else at once.
class Deferrer {
 public:
  void handle(const Request& request, Response& response) {
    if (request.path != "/later") {
      response.body = "now " + request.path;
      return;
    }
    std::lock_guard lock(mutex_);
    handles_.push_back(response.defer());
    changed_.notify_all();
  }
  // The `index`th handle, once its request has come (nullopt after a minute without it).
  std::optional<DeferredAnswer> handle(size_t index) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 60s, [&] { return handles_.size() > index; })) return {};
    return handles_[index];
  }
  void dropAll() {
    std::lock_guard lock(mutex_);
    handles_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DeferredAnswer> handles_;
};

TEST_F(ServerTest, ADeferredAnswerLeavesTheLoopFreeAndKeepsPipelinedAnswersInOrder) {
  Deferrer deferrer;
  ServerOptions options;
  options.loops = 1;  // the waiting connection and the other one share the loop
  start([&](const Request& request, Response& response) { deferrer.handle(request, response); },
        options);
  Client waiting(port());
  waiting.send("GET /later HTTP/1.1\r\nHost: h\r\n\r\nGET /next HTTP/1.1\r\nHost: h\r\n\r\n");
  std::optional<DeferredAnswer> later = deferrer.handle(0);
  ASSERT_TRUE(later);

  Client other(port());
  other.send("GET /other HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(other.read().body, "now /other");

  std::thread([answer = *later] {
    Response response;
    response.status = 201;
    response.body = "later";
    answer.finish(std::move(response));
    answer.finish(Response{});  // only the first counts
  }).join();
  Client::Reply first = waiting.read();
  EXPECT_EQ(first.status, 201);
  EXPECT_EQ(first.body, "later");
  EXPECT_EQ(waiting.read().body, "now /next");
}

TEST_F(ServerTest, AHandleDroppedUnfinishedAnswers500AndOneNeverFinishedDoesNotHoldTheEnd) {
  Deferrer deferrer;
  start([&](const Request& request, Response& response) { deferrer.handle(request, response); });
  Client dropped(port());
  dropped.send("GET /later HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(deferrer.handle(0));
  deferrer.dropAll();
  Client::Reply reply = dropped.read();
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "500 Internal Server Error\n");

  // A request waiting for its answer is in progress: the graceful shutdown waits for it until its
  // deadline; the server's end cuts it.
  Client kept(port());
  kept.send("GET /later HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(deferrer.handle(0));  // the first handle kept since the drop
  base::Status status = server_->shutdown(200ms);
  EXPECT_FALSE(status.ok());
  TearDown();
  EXPECT_TRUE(kept.closedByServer());
}

}  // namespace
}  // namespace http
