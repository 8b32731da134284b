// The change stream. Through the real binary and a real Redis server: the head of the answer,
// events of several watchers in the order of the changes (hundreds of them while writers post on
// connections of their own), resumption with Last-Event-ID inside and beyond a small change log, a
// stalled watcher disconnected while writers go on, and a shutdown with watchers connected. In-
// process on a hand-moved clock, with the real HTTP server: the events of the sweep (time-outs and
// removals), a resume past the unsent bound answered with a reset, and watchers that stop reading
// dropped by the limit they pass (taken nothing for the idle time, too many bytes unsent) while one
// that reads sees all, and hundreds of watchers on two event loops that hold no thread of their own
// and each see every change.

#include <signal.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "api/event_handlers.h"
#include "base/descriptor_limit.h"
#include "base/testing/eventually.h"
#include "http/router.h"
#include "http/server.h"
#include "redis/testing/redis_server.h"
#include "tests/event_stream_client.h"
#include "tests/http_client.h"
#include "tests/service_fixture.h"
#include "tests/service_process.h"

namespace velquor {
namespace {

using testing::EventStreamClient;
using testing::freePort;
using testing::HttpClient;
using testing::ServiceProcess;
using testing::StreamEvent;
using base::testing::eventually;
using namespace std::chrono_literals;

// The threads of this process, from /proc/self/status.
long processThreads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stol(line.substr(8));
  }
  return -1;
}

// What a test compares: "name id id-of-the-record connected".
std::string summary(const std::optional<StreamEvent>& event) {
  if (!event) return "none";
  if (event->name == "reset") return "reset " + event->id;
  const auto member = [&](const std::string& name) {
    const size_t at = event->data.find("\"" + name + "\":");
    if (at == std::string::npos) return std::string("?");
    const size_t start = at + name.size() + 3;
    return event->data.substr(start, event->data.find_first_of(",}", start) - start);
  };
  return event->name + " " + event->id + " " + member("id") + " " + member("connected");
}

class Events : public ::testing::Test {
 protected:
  void start(std::map<std::string, std::string> environment = {}) {
    port_ = freePort();
    environment["REDIS_URL"] = redisServer_.url();
    environment["PORT"] = std::to_string(port_);
    service_ = std::make_unique<ServiceProcess>(environment);
    ASSERT_TRUE(service_->waitForPort(port_)) << service_->log();
    client_ = std::make_unique<HttpClient>(port_);
  }
  void TearDown() override {
    client_.reset();
    if (!service_) return;
    service_->signal(SIGTERM);
    EXPECT_EQ(service_->waitForExit(), 0) << service_->log();
  }

  std::unique_ptr<EventStreamClient> watch(std::optional<std::string> lastEventId = std::nullopt) {
    auto watcher = std::make_unique<EventStreamClient>(port_, std::move(lastEventId));
    EXPECT_NE(watcher->readHead(), "");
    return watcher;
  }

  void add(const std::string& id, bool connected = true) {
    const std::string body =
        R"({"id":")" + id + R"(","connected":)" + (connected ? "true" : "false") + "}";
    ASSERT_EQ(client_->send("POST", "/peers", body).status, 201);
  }

  redis::testing::RedisServer redisServer_;
  uint16_t port_ = 0;
  std::unique_ptr<ServiceProcess> service_;
  std::unique_ptr<HttpClient> client_;
};

TEST_F(Events, WatchersSeeEveryChangeInOrder) {
  start();
  EventStreamClient first(port_);
  const std::string head = first.readHead();
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Type: text/event-stream\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Cache-Control: no-cache\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  auto second = watch();

  add("a");
  add("a", false);  // an update, even one that disconnects
  add("b");
  ASSERT_EQ(client_->send("DELETE", "/peers/b").status, 200);
  ASSERT_EQ(client_->send("DELETE", "/peers/b").status, 200);  // marked again: a change again
  ASSERT_EQ(client_->send("DELETE", "/peers/none").status, 404);  // no change
  EXPECT_EQ(client_->send("POST", "/peers", "{").status, 400);

  const std::vector<std::string> expected = {
      R"(added 1 "a" true)",         R"(updated 2 "a" false)",     R"(added 3 "b" true)",
      R"(disconnected 4 "b" false)", R"(disconnected 5 "b" false)",
  };
  for (EventStreamClient* watcher : {&first, second.get()}) {
    for (const std::string& want : expected) EXPECT_EQ(summary(watcher->next()), want);
    EXPECT_EQ(summary(watcher->next(300ms)), "none");
  }
  // The data is the record exactly as the API lists it.
  auto third = watch();
  add("c");
  const auto event = third->next();
  ASSERT_TRUE(event);
  const std::string listed = client_->send("GET", "/peers/c").body;
  EXPECT_EQ(event->data + "\n", listed);
}

TEST_F(Events, ManyWatchersEachSeeEveryChangeInOrderWhilePostsRun) {
  constexpr int kWatchers = 200;
  constexpr int kWriters = 4;
  constexpr int kPostsEach = 150;
  start();
  std::vector<std::unique_ptr<EventStreamClient>> watchers;
  for (int i = 0; i < kWatchers; ++i) watchers.push_back(watch());
  // Writers on connections of their own, all at once: the watchers' batches go out on the same
  // loops meanwhile.
  std::vector<std::thread> writers;
  std::atomic<int> refused{0};
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      HttpClient client(port_);
      for (int i = 0; i < kPostsEach; ++i) {
        const std::string body = R"({"id":"w)" + std::to_string(w) + "-" + std::to_string(i % 10) +
                                 R"(","connected":true})";
        if (client.send("POST", "/peers", body).status / 100 != 2) ++refused;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(refused, 0);
  for (size_t w = 0; w < watchers.size(); ++w) {
    SCOPED_TRACE(w);
    for (int id = 1; id <= kWriters * kPostsEach; ++id) {
      const auto event = watchers[w]->next(60s);
      ASSERT_TRUE(event);
      ASSERT_EQ(event->id, std::to_string(id));
    }
  }
}

TEST_F(Events, ResumesFromTheLogOrResetsWithTheWholeTable) {
  start({{"EVENT_LOG_SIZE", "5"}});
  for (const char* id : {"p1", "p2", "p3", "p4", "p5", "p6", "p7"}) add(id);  // keeps 3 to 7
  const std::string table = client_->send("GET", "/peers").body;

  const struct {
    std::optional<std::string> lastEventId;
    std::vector<std::string> backlog;
  } cases[] = {
      {"2", {R"(added 3 "p3" true)", R"(added 4 "p4" true)", R"(added 5 "p5" true)",
             R"(added 6 "p6" true)", R"(added 7 "p7" true)"}},
      {"6", {R"(added 7 "p7" true)"}},
      {"7", {}},
      {"1", {"reset 7"}},   // change 2 has left the log
      {"0", {"reset 7"}},
      {"99", {"reset 7"}},  // a number from an earlier run
      {"x", {"reset 7"}},
      {"", {}},                 // no position: live changes only
      {std::nullopt, {}},
  };
  std::vector<std::unique_ptr<EventStreamClient>> watchers;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastEventId.value_or("none"));
    watchers.push_back(watch(c.lastEventId));
    std::vector<std::string> got;
    // The backlog comes at once, however long the machine takes to pass it on; nothing after it.
    for (size_t i = 0; i < c.backlog.size(); ++i) {
      const auto event = watchers.back()->next();
      got.push_back(summary(event));
      // The whole table as a JSON array, in list order.
      if (event && event->name == "reset") {
        EXPECT_EQ(event->data + "\n", table);
      }
    }
    EXPECT_EQ(summary(watchers.back()->next(300ms)), "none");
    EXPECT_EQ(got, c.backlog);
  }
  add("live");
  for (auto& watcher : watchers) EXPECT_EQ(summary(watcher->next()), R"(added 8 "live" true)");
}

TEST_F(Events, StalledWatcherIsDisconnectedWithoutHoldingUpWriters) {
  start({{"EVENT_LOG_SIZE", "100"}});
  // A watcher with a tiny receive window that never reads, and one that reads all the time.
  EventStreamClient stalled(port_, std::nullopt, 1024);
  ASSERT_NE(stalled.readHead(), "");
  auto reader = watch();
  std::atomic<int> lastRead{0};
  std::thread reading([&] {
    // Until the last change, or the connection ends; keep-alive comments carry no id.
    while (lastRead.load() < 600) {
      const auto event = reader->next(60s);
      if (!event) break;
      if (!event->id.empty()) lastRead = std::stoi(event->id);
    }
  });

  // Big records fill the stalled watcher's socket quickly; every write must still go through.
  // The writer keeps within half the change log of what the reader has received, so that the
  // reader cannot fall behind however slowly the machine runs it.
  const std::string version(8000, 'v');
  for (int i = 0; i < 600; ++i) {
    for (const auto deadline = std::chrono::steady_clock::now() + 60s;
         lastRead.load() < i - 50 && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(1ms);
    }
    const std::string body = R"({"id":"big)" + std::to_string(i % 20) +
                             R"(","connected":true,"version":")" + version + R"("})";
    const int status = client_->send("POST", "/peers", body).status;
    EXPECT_EQ(status, 201);
    if (status != 201) break;
  }
  EXPECT_TRUE(stalled.closedWithin(60s));
  reading.join();
  EXPECT_EQ(lastRead.load(), 600);
  const std::string metrics = client_->send("GET", "/metrics").body;
  EXPECT_NE(metrics.find("\nvelquor_event_watchers_dropped_total 1\n"), std::string::npos);
  EXPECT_NE(metrics.find("\nvelquor_event_watchers 1\n"), std::string::npos);  // the reader
}

TEST_F(Events, ShutdownClosesWatchersAtOnce) {
  start();
  std::vector<std::unique_ptr<EventStreamClient>> watchers;
  for (int i = 0; i < 5; ++i) watchers.push_back(watch());
  client_.reset();
  service_->signal(SIGTERM);
  // Watchers that held the shutdown would keep it until its deadline, which ends in status 1.
  EXPECT_EQ(service_->waitForExit(60s), 0) << service_->log();
  for (auto& watcher : watchers) EXPECT_TRUE(watcher->closedWithin(1s));
  service_.reset();
}

TEST(EventsInProcess, SweepReportsTimeOutsAndRemovals) {
  testing::ServiceFixture f;
  http::Router router;
  router.add("/events", "GET", eventsHandler(f.service->registry, f.service->eventMetrics));
  http::Server server(std::move(router));
  ASSERT_TRUE(server.listen(":0"));
  std::thread serving([&] { (void)server.serve(); });

  EventStreamClient watcher(server.port());
  ASSERT_NE(watcher.readHead(), "");
  Peer quiet = testing::ServiceFixture::samplePeer("quiet");
  ASSERT_TRUE(f.service->registry.AddPeer(quiet));
  Peer marked = testing::ServiceFixture::samplePeer("marked");
  ASSERT_TRUE(f.service->registry.AddPeer(marked));
  ASSERT_TRUE(f.service->registry.RemovePeer("marked"));
  f.clock.advance(301s);
  f.service->sweepOnce();  // quiet times out
  f.clock.advance(1500s);
  f.service->sweepOnce();  // both go

  std::vector<std::string> got;
  for (int i = 0; i < 6; ++i) got.push_back(summary(watcher.next()));
  EXPECT_EQ(got[0], R"(added 1 "quiet" true)");
  EXPECT_EQ(got[1], R"(added 2 "marked" true)");
  EXPECT_EQ(got[2], R"(disconnected 3 "marked" false)");
  EXPECT_EQ(got[3], R"(disconnected 4 "quiet" false)");
  // The removals come in table order (ids 5 and 6), each with the last record.
  EXPECT_EQ(got[4].substr(0, 10), "removed 5 ");
  EXPECT_EQ(got[5].substr(0, 10), "removed 6 ");
  std::vector<std::string> removed = {got[4].substr(10), got[5].substr(10)};
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{R"("marked" false)", R"("quiet" false)"}));

  ASSERT_TRUE(server.shutdown(5s));
  EXPECT_TRUE(watcher.closedWithin(1s));
  serving.join();
}

TEST(EventsInProcess, AResumeBeyondTheUnsentBoundStartsWithAReset) {
  testing::ServiceFixture f;
  http::Router router;
  router.add("/events", "GET", eventsHandler(f.service->registry, f.service->eventMetrics,
                                             {.maxUnsentBytes = 10'000}));
  http::Server server(std::move(router));
  ASSERT_TRUE(server.listen(":0"));
  std::thread serving([&] { (void)server.serve(); });
  for (int i = 1; i <= 5; ++i) {  // changes of about 4 KB each, all still in the log
    Peer peer = testing::ServiceFixture::samplePeer("p" + std::to_string(i));
    peer.Version = std::string(4000, 'v');
    ASSERT_TRUE(f.service->registry.AddPeer(peer));
  }

  const struct {
    const char* lastEventId;
    std::vector<std::string> backlog;
  } cases[] = {
      {"3", {R"(added 4 "p4" true)", R"(added 5 "p5" true)"}},  // 8 KB to send
      {"2", {"reset 5"}},                                          // 12 KB: past the bound
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastEventId);
    EventStreamClient watcher(server.port(), std::string(c.lastEventId));
    ASSERT_NE(watcher.readHead(), "");
    std::vector<std::string> got;
    while (auto event = watcher.next(300ms)) got.push_back(summary(event));
    EXPECT_EQ(got, c.backlog);
  }
  EXPECT_EQ(f.service->eventMetrics.dropped->value(), 0);

  ASSERT_TRUE(server.shutdown(5s));
  serving.join();
}

TEST(EventsInProcess, WatchersThatStopReadingAreDroppedByTheirLimits) {
  const struct {
    const char* name;
    WatcherLimits limits;
    int before;  // records of 128 KiB in the table before the watchers come (a reset sends them)
    int after;   // changes of such records once they are there
  } cases[] = {
      // A quiet table: a reset larger than the sockets' buffers, then no change at all.
      {"taken nothing", {.idle = 1s}, 128, 0},
      // A busy table: unsent changes far past the bound and the buffers, all still in the log.
      {"unsent bytes", {.idle = 1h, .maxUnsentBytes = 1 << 20}, 0, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ServiceFixture f(c.before + c.after);
    http::Router router;
    router.add("/events", "GET", eventsHandler(f.service->registry, f.service->eventMetrics, c.limits));
    http::Server server(std::move(router));
    ASSERT_TRUE(server.listen(":0"));
    std::thread serving([&] { (void)server.serve(); });
    int added = 0;
    auto add = [&] {
      Peer peer = testing::ServiceFixture::samplePeer("big" + std::to_string(added++));
      peer.Version = std::string(128 << 10, 'v');
      return f.service->registry.AddPeer(peer).ok();
    };
    for (int i = 0; i < c.before; ++i) ASSERT_TRUE(add());

    // A watcher with a tiny receive window that never reads, and one that reads everything.
    EventStreamClient stalled(server.port(), std::string("x"), 1024);
    ASSERT_NE(stalled.readHead(), "");
    EventStreamClient reader(server.port());
    ASSERT_NE(reader.readHead(), "");
    const auto& metrics = f.service->eventMetrics;
    ASSERT_TRUE(eventually([&] { return metrics.watchers->value() == 2; }));
    // Each change is read before the next is made, so that the reader never lags by more than one.
    for (int i = 0; i < c.after; ++i) {
      ASSERT_TRUE(add());
      const auto event = reader.next(60s);
      ASSERT_TRUE(event);
      EXPECT_EQ(event->id, std::to_string(added));
    }

    EXPECT_TRUE(eventually([&] { return metrics.dropped->value() == 1; }));
    EXPECT_TRUE(stalled.closedWithin(60s));
    EXPECT_EQ(metrics.dropped->value(), 1);
    EXPECT_EQ(metrics.watchers->value(), 1);  // the reader

    ASSERT_TRUE(server.shutdown(5s));
    serving.join();
  }
}

TEST(EventsInProcess, HundredsOfWatchersOnTwoLoopsHoldNoThreadAndEachSeesEveryChange) {
  constexpr size_t kWatchers = 500;
  constexpr int kChanges = 5;
  ASSERT_TRUE(base::raiseDescriptorLimit().ok());
  if (base::softDescriptorLimit() < 2 * kWatchers + 200) {
    GTEST_SKIP() << "needs " << 2 * kWatchers + 200 << " descriptors";
  }
  testing::ServiceFixture f;
  http::Router router;
  router.add("/events", "GET", eventsHandler(f.service->registry, f.service->eventMetrics));
  http::ServerOptions options;
  options.loops = 2;
  http::Server server(std::move(router), std::move(options));
  ASSERT_TRUE(server.listen(":0"));
  std::thread serving([&] { (void)server.serve(); });
  const auto& metrics = f.service->eventMetrics;
  Peer before = testing::ServiceFixture::samplePeer("before");
  ASSERT_TRUE(f.service->registry.AddPeer(before));

  // One watcher per loop starts its thread before the count is taken.
  std::vector<std::unique_ptr<EventStreamClient>> watchers;
  const auto watch = [&] {
    watchers.push_back(std::make_unique<EventStreamClient>(server.port()));
    return !watchers.back()->readHead().empty();
  };
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(watch());
  ASSERT_TRUE(eventually([&] { return metrics.watchers->value() == 2; }));
  const long threadsBefore = processThreads();
  while (watchers.size() < kWatchers) ASSERT_TRUE(watch()) << watchers.size();
  ASSERT_TRUE(eventually([&] { return metrics.watchers->value() == kWatchers; }));
  EXPECT_EQ(processThreads(), threadsBefore);

  for (int i = 0; i < kChanges; ++i) {
    Peer peer = testing::ServiceFixture::samplePeer("p" + std::to_string(i));
    ASSERT_TRUE(f.service->registry.AddPeer(peer));
  }
  for (size_t w = 0; w < watchers.size(); ++w) {
    SCOPED_TRACE(w);
    for (int i = 0; i < kChanges; ++i) {
      const std::string want = "added " + std::to_string(i + 2) + " \"p" + std::to_string(i) + "\"";
      EXPECT_EQ(summary(watchers[w]->next(60s)).substr(0, want.size()), want);
    }
  }
  EXPECT_EQ(processThreads(), threadsBefore);
  EXPECT_EQ(metrics.dropped->value(), 0);

  ASSERT_TRUE(server.shutdown(5s));
  serving.join();
}

}  // namespace
}  // namespace velquor
