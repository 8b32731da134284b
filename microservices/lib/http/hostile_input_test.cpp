// The server against clients that split, flood, stall or crowd it, and against threads that
// cannot start: each must cost one connection at most, never the process or other clients.

#include <boost/system/error_code.hpp>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "http/server.h"
#include "http/server_test_support.h"

namespace http {
namespace {

using std::chrono::milliseconds;
using test::Client;
using test::ServerTest;
using SteadyClock = std::chrono::steady_clock;

// Answers with the request's header fields ("name=value;" each) and its body.
void listHeaders(const Request& request, Response& response) {
  for (const auto& [name, value] : request.headers) response.body += name + "=" + value + ";";
  response.body += " " + request.body;
}

std::string chunkedHead() { return "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"; }

// Resident memory of this process (the server runs inside it).
size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

TEST_F(ServerTest, HeaderSentInManyReadsIsHeldToEightKiB) {
  start(listHeaders);
  struct Case {
    int fields;
    int status;
  };
  // 25 + 100 * 100 + 2 bytes is the 431 case; 25 + 81 * 100 + 2 stays within the limit.
  for (Case c : {Case{81, 200}, Case{100, 431}}) {
    SCOPED_TRACE(c.fields);
    std::string header = "GET / HTTP/1.1\r\nHost: h\r\n";
    std::vector<size_t> cuts;
    for (int i = 0; i < c.fields; ++i) {
      cuts.push_back(header.size() + 1);
      header += "X-Field-" + std::to_string(1000 + i) + ": " + std::string(84, 'v') + "\r\n";
    }
    header += "\r\n";
    cuts.push_back(header.size());
    // Each piece ends one byte into the next field, so that every field is parsed as soon as it
    // has arrived and nothing waits in the buffer.
    Client client(port());
    size_t from = 0;
    for (size_t cut : cuts) {
      client.send(std::string_view(header).substr(from, cut - from));
      from = cut;
      std::this_thread::sleep_for(milliseconds(1));  // a read of its own, or close to it
    }
    Client::Reply reply = client.read();
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 431) {
      EXPECT_TRUE(reply.has("Connection: close\r\n"));
      EXPECT_TRUE(client.closedByServer());
    }
  }
}

TEST_F(ServerTest, FloodsOfHeaderOrChunkFramingEndTheConnectionEarly) {
  start(listHeaders);
  struct Case {
    const char* name;
    std::string prefix;
    std::string filler;  // repeated without end
    int status;
    std::optional<RequestLimit> limit;  // the limit counted, or none for a malformed request
  };
  const Case cases[] = {
      {"header fields", "GET / HTTP/1.1\r\nHost: h\r\n", "X-Flood: 0123456789\r\n", 431,
       RequestLimit::header},
      {"chunk extension", chunkedHead() + "1;", "a", 400, RequestLimit::chunkLine},
      {"trailer fields", chunkedHead() + "1\r\nx\r\n0\r\n", "X-Flood: 0123456789\r\n", 431,
       RequestLimit::trailer},
      {"one trailer line", chunkedHead() + "0\r\nX-Flood: ", "a", 431, RequestLimit::trailer},
      {"unclosed quote in a chunk extension", chunkedHead() + "1;q=\"x\r\n", "a", 400, std::nullopt},
  };
  constexpr size_t kFloodLimit = 64 << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string block;
    while (block.size() < 64 * 1024) block += c.filler;
    size_t residentBefore = residentBytes();
    test::Counts want = counts();
    ++(c.limit ? want.limit(*c.limit) : want.malformed);

    Client client(port());
    auto reply = std::async(std::launch::async, [&] { return client.read(); });
    size_t sent = client.send(c.prefix);
    while (sent < kFloodLimit) {
      size_t n = client.send(block);
      sent += n;
      if (n < block.size()) break;  // the server closed the connection
    }
    Client::Reply answer = reply.get();
    EXPECT_EQ(answer.status, c.status);
    EXPECT_TRUE(answer.has("Connection: close\r\n"));
    EXPECT_LT(sent, kFloodLimit) << "the server took the whole flood";
    EXPECT_LT(residentBytes(), residentBefore + (16 << 20)) << "the server buffered the flood";
    EXPECT_EQ(counts(), want);  // counted before the answer went out
  }
}

TEST_F(ServerTest, AcceptsFramingAtItsLimitsAndDropsTrailers) {
  start(listHeaders);
  Client client(port());
  std::string line = "3;" + std::string(4094, 'e');  // a chunk-size line of exactly 4 KiB
  std::string trailer = "Host: other\r\nX-Trailer: " + std::string(8192 - 13 - 11 - 4, 't') + "\r\n\r\n";
  ASSERT_EQ(trailer.size(), 8192u);
  client.send(chunkedHead() + line + "\r\nabc\r\n0\r\n");
  std::this_thread::sleep_for(milliseconds(20));  // the trailer block in reads of its own
  client.send(trailer.substr(0, 4000));
  std::this_thread::sleep_for(milliseconds(20));
  client.send(trailer.substr(4000));
  Client::Reply reply = client.read();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "Host=h;Transfer-Encoding=chunked; abc");
  EXPECT_FALSE(reply.has("Connection: close"));
}

// Sends `bytes` one at a time with `gap` between them, from a thread of its own, until the
// connection fails; the future gives how many bytes went out.
std::future<size_t> drip(Client& client, std::string bytes, milliseconds gap) {
  return std::async(std::launch::async, [&client, bytes, gap] {
    size_t sent = 0;
    for (char c : bytes) {
      if (client.send(std::string_view(&c, 1)) != 1) break;
      ++sent;
      std::this_thread::sleep_for(gap);
    }
    return sent;
  });
}

TEST_F(ServerTest, RequestsThatStallAreClosedWithoutAnAnswer) {
  ServerOptions options;
  options.limits.headerTimeout = milliseconds(300);
  options.limits.bodyReadTimeout = milliseconds(300);
  start(listHeaders, options);
  const std::string cases[] = {
      "GET / HTTP/1.1\r\nHost: h\r\n",                              // header stops
      "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc",  // body stops
      chunkedHead() + "5;ext",                                       // chunk line stops
      chunkedHead() + "1\r\nx\r\n0\r\nX-Trailer: t",                 // trailer block stops
  };
  test::Counts want;
  for (const std::string& request : cases) {
    SCOPED_TRACE(request);
    Client client(port());
    auto sentAt = SteadyClock::now();
    client.send(request);
    EXPECT_TRUE(client.closedByServer());
    EXPECT_GE(SteadyClock::now() - sentAt, milliseconds(300));
    ++want.stalled;  // counted before the connection was closed
    EXPECT_EQ(counts(), want);
  }

  // A header that keeps coming a byte at a time is still held to its time from the first byte:
  // the connection ends long before the 400 bytes (8 s at this pace) are sent.
  Client dripping(port());
  std::future<size_t> sending = drip(
      dripping, "GET / HTTP/1.1\r\nHost: h\r\nX-Slow: " + std::string(367, 's'), milliseconds(20));
  EXPECT_TRUE(dripping.closedByServer());
  EXPECT_LT(sending.get(), 400u);
  ++want.stalled;
  EXPECT_EQ(counts(), want);
}

TEST_F(ServerTest, SlowButSteadyBodiesAndIdleConnectionsHaveNoTimeLimit) {
  ServerOptions options;
  options.limits.headerTimeout = milliseconds(300);
  options.limits.bodyReadTimeout = milliseconds(1000);
  start(listHeaders, options);
  Client idle(port());
  std::this_thread::sleep_for(milliseconds(600));  // before the first request
  idle.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(idle.read().status, 200);
  std::this_thread::sleep_for(milliseconds(600));  // between requests

  // Forty body bytes 50 ms apart: two seconds in all, each read well within its limit.
  idle.send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 40\r\n\r\n");
  EXPECT_EQ(drip(idle, std::string(40, 'b'), milliseconds(50)).get(), 40u);
  Client::Reply reply = idle.read();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "Host=h;Content-Length=40; " + std::string(40, 'b'));
}

// A handler that holds requests to "/hold" until released.
class Gate {
 public:
  void handle(const Request& request, Response& response) {
    if (request.path == "/hold") {
      std::unique_lock lock(mutex_);
      ++entered_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
    }
    response.body = "done";
  }
  // False when fewer than `count` requests got in within five seconds.
  bool waitEntered(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return entered_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
};

TEST_F(ServerTest, AtTheConnectionBoundTheLongestIdleMakesWayOrTheNewcomerIsClosed) {
  // Shared with the handler, which outlives the test body until the server is gone; opened on
  // every way out so that no handler is left waiting.
  auto gate = std::make_shared<Gate>();
  struct OpenOnExit {
    Gate& gate;
    ~OpenOnExit() { gate.open(); }
  } openOnExit{*gate};
  ServerOptions options;
  options.limits.maxConnections = 2;
  start([gate](const Request& request, Response& response) { gate->handle(request, response); },
        options);
  const std::string get = "GET /x HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string hold = "GET /hold HTTP/1.1\r\nHost: h\r\n\r\n";

  // The server marks a connection idle just after writing its answer, which the client may read
  // first: a pause after each answer keeps the idle order that of the answers on a busy machine.
  Client oldest(port());
  oldest.send(get);
  ASSERT_EQ(oldest.read().status, 200);
  std::this_thread::sleep_for(milliseconds(100));
  Client newer(port());
  newer.send(get);
  ASSERT_EQ(newer.read().status, 200);
  std::this_thread::sleep_for(milliseconds(100));
  Client third(port());  // evicts `oldest`, idle the longest
  third.send(hold);
  ASSERT_TRUE(gate->waitEntered(1));
  EXPECT_TRUE(oldest.closedByServer());
  test::Counts want;
  want.evicted = 1;  // counted before the connection was closed
  EXPECT_EQ(counts(), want);
  newer.send(hold);
  ASSERT_TRUE(gate->waitEntered(2));

  // Both connections are inside a request now: a newcomer is closed without an answer.
  Client refused(port());
  EXPECT_TRUE(refused.closedByServer());
  want.refusedAtBound = 1;
  EXPECT_EQ(counts(), want);
  gate->open();
  EXPECT_EQ(third.read().body, "done");
  EXPECT_EQ(newer.read().body, "done");
  Client later(port());  // evicts one of the two, idle again
  later.send(get);
  EXPECT_EQ(later.read().status, 200);
  want.evicted = 2;
  EXPECT_EQ(counts(), want);
}

TEST_F(ServerTest, AConnectionWhoseThreadCannotStartIsClosedAndServingGoesOn) {
  std::atomic<int> starts = 0;
  ServerOptions options;
  options.limits.maxConnections = 1;  // a failed start must not keep its place
  options.startThread = [&](std::function<void()> run) -> base::Status {
    if (starts++ == 0) return base::Error{"Resource temporarily unavailable"};
    return base::startDetachedThreadWithoutSignals(std::move(run));
  };
  start(listHeaders, options);
  Client first(port());
  first.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(first.closedByServer());
  test::Counts want;
  want.refusedWithoutThread = 1;  // counted before the connection was closed
  EXPECT_EQ(counts(), want);
  Client second(port());
  second.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(second.read().status, 200);
  EXPECT_EQ(starts.load(), 2);
}

// Lowers the soft descriptor limit to the descriptors open now and fills every free one below it,
// then frees one for the test's own use; undone at the end of its scope.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree) + 1;
    applied_ = setrlimit(RLIMIT_NOFILE, &tight) == 0;
    for (int fd; applied_ && (fd = ::dup(0)) >= 0;) held_.push_back(fd);
    if (!held_.empty()) {
      ::close(held_.back());
      held_.pop_back();
    }
  }
  ~DescriptorsExhausted() { restore(); }
  bool applied() const { return applied_; }
  void restore() {
    if (applied_) setrlimit(RLIMIT_NOFILE, &saved_);
    applied_ = false;
    for (int fd : held_) ::close(fd);
    held_.clear();
  }

 private:
  rlimit saved_{};
  bool applied_ = false;
  std::vector<int> held_;
};

TEST_F(ServerTest, AnAcceptThatFailsIsCountedAndRetried) {
  start(listHeaders);
  const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  // An accept that waits holds the descriptor it will return, so the accept that fails is the one
  // after the next connection. Everything that connection and the failure go through is seen once
  // before with descriptors to spare: UBSan checks a virtual call to a type it has not seen yet by
  // writing to a pipe, which it cannot open while descriptors are exhausted.
  Client seen(port());
  seen.send(get);
  ASSERT_EQ(seen.read().status, 200);
  (void)base::systemClock().now();
  (void)boost::system::error_code(EMFILE, boost::system::system_category()).message();

  DescriptorsExhausted exhausted;
  ASSERT_TRUE(exhausted.applied());
  Client taken(port());  // takes the last descriptor; the waiting accept returns with its own
  ASSERT_TRUE(taken.connected());
  const auto deadline = SteadyClock::now() + std::chrono::seconds(30);
  while (counts().acceptErrors == 0 && SteadyClock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  exhausted.restore();
  EXPECT_GE(counts().acceptErrors, 1u);
  taken.send(get);
  EXPECT_EQ(taken.read().status, 200);
  Client later(port());  // accepted once a descriptor is free again
  later.send(get);
  EXPECT_EQ(later.read().status, 200);
}

TEST(ConnectionBound, LeavesATenthOfTheDescriptorsAndAtLeast64) {
  struct Case {
    uint64_t limit;
    size_t bound;
  };
  for (Case c : {Case{1024, 922}, Case{20000, 18000}, Case{640, 576}, Case{100, 36},
                 Case{64, 1}, Case{0, 1}}) {
    EXPECT_EQ(connectionBoundFor(c.limit), c.bound) << c.limit;
  }
}

}  // namespace
}  // namespace http
