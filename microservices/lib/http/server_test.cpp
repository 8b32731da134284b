/*
 * Drives a real Server over loopback sockets and judges it by the bytes a client gets back and by
 * its counters. Most handlers are echo, whose body mirrors the parsed request, so that a framing
 * mistake shows up in the answer; Gate instead holds a request inside its handler for as long as a
 * test needs. Where order matters, the tests wait for something they can observe, such as a Gate
 * entry or an interim answer, rather than sleeping.
 */
#include "http/server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "http/server_test_support.h"

namespace http {
namespace {

using std::chrono::milliseconds;

using test::Client;
using test::ServerTest;

// Echoes method, path, query and body; a path of "/throw" throws, "/json" declares its type.
void echo(const Request& request, Response& response) {
  if (request.path == "/throw") throw std::runtime_error("handler failed");
  if (request.path == "/empty") return;
  if (request.path == "/json") response.setHeader("Content-Type", "application/json");
  // An empty query still leaves its separators, so a POST to /b with the body hello gives two
  // spaces before hello.
  response.body = request.method + " " + request.path + " " + request.query + " " + request.body;
}

TEST_F(ServerTest, KeepAliveAnswersPipelinedRequestsInOrder) {
  start(echo);
  Client client(port());
  ASSERT_TRUE(client.connected());
  // All three requests leave in one send, so the server has to find where each ends: at the blank
  // line, after Content-Length 5, and after chunks of 3 and 2 bytes and the zero chunk.
  client.send(
      "GET /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\n"
      "POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"
      "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  const char* want[] = {"GET /a x=1 ", "POST /b  hello", "POST /c  abcde"};
  for (const char* body : want) {
    Client::Reply reply = client.read();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, body);
    EXPECT_TRUE(reply.has("Content-Type: text/plain; charset=utf-8\r\n")) << reply.head;
    EXPECT_FALSE(reply.has("Connection: close"));
  }
  // Declared types are kept; an empty body carries no type at all.
  client.send("GET /json HTTP/1.1\r\nHost: h\r\n\r\nGET /empty HTTP/1.1\r\nHost: h\r\n\r\n");
  Client::Reply json = client.read();
  EXPECT_TRUE(json.has("Content-Type: application/json\r\n"));
  EXPECT_FALSE(json.has("text/plain"));
  Client::Reply empty = client.read();
  EXPECT_EQ(empty.status, 200);
  EXPECT_FALSE(empty.has("Content-Type"));
  EXPECT_TRUE(empty.has("Content-Length: 0\r\n"));
  // HEAD keeps the length but sends no body.
  client.send("HEAD /h HTTP/1.1\r\nHost: h\r\n\r\nGET /after HTTP/1.1\r\nHost: h\r\n\r\n");
  // The length of 9 is that of the body left out: HEAD, /h and three spaces. A client waiting for
  // those 9 bytes would eat the start of the next answer.
  Client::Reply head = client.read(false);
  EXPECT_TRUE(head.has("Content-Length: 9\r\n")) << head.head;
  EXPECT_EQ(client.read().body, "GET /after  ");
}

TEST_F(ServerTest, Http10ClosesUnlessAskedToKeepAlive) {
  start(echo);
  {
    Client client(port());
    client.send("GET /one HTTP/1.0\r\n\r\n");
    Client::Reply reply = client.read();
    EXPECT_EQ(reply.body, "GET /one  ");
    EXPECT_TRUE(client.closedByServer());
  }
  Client client(port());
  client.send("GET /one HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  Client::Reply first = client.read();
  EXPECT_TRUE(first.has("Connection: keep-alive\r\n"));
  client.send("GET /two HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(client.read().body, "GET /two  ");
  // An HTTP/1.1 client asking to close gets its answer, then the end of the connection.
  client.send("GET /three HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  Client::Reply last = client.read();
  EXPECT_TRUE(last.has("Connection: close\r\n"));
  EXPECT_TRUE(client.closedByServer());
}

TEST_F(ServerTest, AnswersExpectContinueBeforeReadingTheBody) {
  start(echo);
  Client client(port());
  client.send("POST /up HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  // The interim answer is 25 bytes long, and the body is sent only after it; a server that waited
  // for the body first would run into the client's read time-out here.
  EXPECT_EQ(client.readExactly(25), "HTTP/1.1 100 Continue\r\n\r\n");
  client.send("data");
  Client::Reply reply = client.read();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "POST /up  data");
}

TEST_F(ServerTest, RefusesOversizedAndMalformedRequestsAndCloses) {
  start(echo);
  struct Case {
    std::string request;
    int status;
    std::optional<RequestLimit> limit;  // the limit counted, or none for a malformed request
  };
  // Two cases sit one byte past the body limit: 1048577 is 1 MiB plus one, refused on the declared
  // length alone as no body follows, and 100001 in hexadecimal is the same number, sent as one
  // chunk.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n", 431,
       RequestLimit::header},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1048577\r\n\r\n", 413, RequestLimit::body},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\n" +
           std::string(0x100001, 'b') + "\r\n0\r\n\r\n",
       413, RequestLimit::body},
      {"GET /peers/%zz HTTP/1.1\r\nHost: h\r\n\r\n", 400, std::nullopt},
      {"GET /x%4 HTTP/1.1\r\nHost: h\r\n\r\n", 400, std::nullopt},
      {"GET / HTTP/1.1\r\n\r\n", 400, std::nullopt},  // HTTP/1.1 without Host
      {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: x\r\n\r\n", 400, std::nullopt},
      {"NOT A REQUEST\r\n\r\n", 400, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    test::Counts want = counts();
    // Both branches are references into want, so exactly one counter is raised, and the comparison
    // below also fails if the server counted anything else.
    ++(c.limit ? want.limit(*c.limit) : want.malformed);
    Client client(port());
    client.send(c.request);
    Client::Reply reply = client.read();
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.has("Connection: close\r\n"));
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(counts(), want);  // counted before the answer went out
  }
  // A body of exactly the limit is accepted.
  Client client(port());
  client.send("POST /max HTTP/1.1\r\nHost: h\r\nContent-Length: 1048576\r\n\r\n" +
              std::string(1048576, 'c'));
  Client::Reply reply = client.read();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.size(), std::string("POST /max  ").size() + 1048576);
}

TEST_F(ServerTest, HandlerThatThrowsClosesOnlyItsConnection) {
  start(echo);
  // Opened before the failure and used again after it, this connection shows that an exception in
  // one handler leaves the others working; fresh shows the same for new connections.
  Client bystander(port());
  bystander.send("GET /before HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(bystander.read().status, 200);

  Client failing(port());
  failing.send("GET /throw HTTP/1.1\r\nHost: h\r\n\r\n");
  // True only if no byte came back, so the failed request gets no answer at all.
  EXPECT_TRUE(failing.closedByServer());

  bystander.send("GET /after HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(bystander.read().body, "GET /after  ");
  Client fresh(port());
  fresh.send("GET /new HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(fresh.read().status, 200);
}

TEST(ServerListen, RefusesAddressesOtherThanAFreePort) {
  for (const char* address : {":127.0.0.1:8086", "127.0.0.1:8086", ":70000", ":abc", ":", ""}) {
    Server server(echo);
    base::Status status = server.listen(address);
    EXPECT_FALSE(status.ok()) << address;
  }
  // Port 0 lets the system choose a free port. This server has to stay alive until the second has
  // tried the same port, or there would be no conflict.
  Server first(echo);
  ASSERT_TRUE(first.listen(":0").ok());
  Server second(echo);
  base::Status inUse = second.listen(":" + std::to_string(first.port()));
  ASSERT_FALSE(inUse.ok());
  EXPECT_NE(inUse.error().find("address already in use"), std::string::npos) << inUse.error();
}

// A handler that holds requests to "/hold" until released.
class Gate {
 public:
  // Counts the entry and wakes waitEntered(), then waits; the wait releases the mutex, which lets
  // open() and further entries in. Since open_ is never reset, requests after open() pass straight
  // through.
  void handle(const Request& request, Response& response) {
    if (request.path == "/hold") {
      std::unique_lock lock(mutex_);
      ++entered_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
    }
    response.body = "done";
  }
  // Entries are never counted down, so count is a total since the gate was made, not the number
  // held now.
  void waitEntered(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_ >= count; });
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

TEST_F(ServerTest, ShutdownClosesIdleConnectionsAndWaitsForActiveOnes) {
  Gate gate;
  start([&](const Request& request, Response& response) { gate.handle(request, response); });
  Client active(port());
  active.send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n");
  // Without this wait the shutdown could begin before the request reached the handler.
  gate.waitEntered(1);
  Client idleNew(port());          // connected, never sent anything
  Client idleKept(port());         // between two requests of a kept-alive connection
  idleKept.send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(idleKept.read().status, 200);  // served while another connection's handler waits

  // The shutdown waits for the held request, which this thread must release, so it runs on another
  // one. Both idle closes are checked before the gate opens, which shows that they don't wait for
  // the active request.
  auto shutdown = std::async(std::launch::async, [&] { return server_->shutdown(milliseconds(10000)); });
  EXPECT_TRUE(idleNew.closedByServer());
  EXPECT_TRUE(idleKept.closedByServer());
  gate.open();
  Client::Reply reply = active.read();
  EXPECT_EQ(reply.body, "done");
  EXPECT_TRUE(reply.has("Connection: close\r\n"));
  EXPECT_TRUE(active.closedByServer());
  EXPECT_TRUE(shutdown.get().ok());
  EXPECT_FALSE(Client(port()).connected());
}

TEST_F(ServerTest, ShutdownReportsTheDeadlineWhileARequestIsUnfinished) {
  start(echo);
  Client active(port());
  // The interim answer shows that the server is inside the request; the body never completes.
  active.send("POST /slow HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n");
  ASSERT_EQ(active.readExactly(25), "HTTP/1.1 100 Continue\r\n\r\n");
  active.send("abc");
  // Only 3 of the 10 declared bytes were sent, so the request can't finish, and 300 ms is far
  // below the default body read time-out of 60 s: the shutdown deadline comes first.
  base::Status status = server_->shutdown(milliseconds(300));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "context deadline exceeded");
}

}  // namespace
}  // namespace http
