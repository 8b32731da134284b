// Streamed answers: header block first and no length, the function's writes reach the client, a
// peer that closes is seen, a give-up condition ends a write to a peer that does not read, pieces
// written in order with the time the peer last took bytes, a stream counts against the connection
// bound, and shutdown cuts a waiting stream at once.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/server_test_support.h"

namespace http {
namespace {

using namespace std::chrono_literals;

using StreamTest = test::ServerTest;

// A stream that waits (without polling) until the server cuts it.
struct Waiter {
  std::mutex mutex;
  std::condition_variable woken;
  bool ended = false;
  std::atomic<int> running{0};
};

Handler streaming(StreamFunction function) {
  return [function](const Request&, Response& response) {
    response.setHeader("Content-Type", "text/event-stream");
    response.stream = function;
  };
}

TEST_F(StreamTest, SendsTheHeadThenWhatTheFunctionWritesThenCloses) {
  start(streaming([](StreamSink& sink) {
    EXPECT_TRUE(sink.open());
    EXPECT_TRUE(sink.write("one\n"));
    EXPECT_TRUE(sink.write("two\n"));
  }));
  test::Client client(port());
  client.send("GET /s HTTP/1.1\r\nHost: x\r\n\r\n");
  test::Client::Reply reply = client.read(false);
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.has("Content-Type: text/event-stream\r\n")) << reply.head;
  EXPECT_TRUE(reply.has("Connection: close\r\n")) << reply.head;
  EXPECT_FALSE(reply.has("Content-Length")) << reply.head;
  EXPECT_EQ(client.readExactly(8), "one\ntwo\n");
  EXPECT_TRUE(client.closedByServer());
}

TEST_F(StreamTest, SeesThePeerCloseAndGivesUpOnAPeerThatDoesNotRead) {
  std::promise<bool> openAfterClose;
  std::promise<bool> wroteToStalled;
  std::atomic<int> calls{0};
  start(streaming([&](StreamSink& sink) {
    if (calls++ == 0) {
      for (int i = 0; i < 500 && sink.open(); ++i) std::this_thread::sleep_for(10ms);
      openAfterClose.set_value(sink.open());
      return;
    }
    const std::string block(1 << 20, 'x');
    const auto giveUpAt = std::chrono::steady_clock::now() + 500ms;
    bool written = true;
    for (int i = 0; i < 64 && written; ++i) {
      written = sink.write(block, [&] { return std::chrono::steady_clock::now() > giveUpAt; });
    }
    wroteToStalled.set_value(written);
  }));
  {
    test::Client closing(port());
    closing.send("GET /s HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(closing.read(false).status, 200);
  }
  EXPECT_FALSE(openAfterClose.get_future().get());

  test::Client stalled(port());
  stalled.send("GET /s HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_FALSE(wroteToStalled.get_future().get());  // 64 MiB never fit; the write gave up
}

TEST_F(StreamTest, WritesPiecesInOrderAndKnowsWhenThePeerLastTookBytes) {
  // More pieces than one send takes, empty ones, and one larger than the sockets' buffers hold.
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) texts.push_back(i % 7 == 0 ? "" : std::to_string(i) + ",");
  texts[150] = std::string(16 << 20, 'b');
  std::string expected;
  for (const std::string& text : texts) expected += text;
  const std::vector<std::string_view> pieces(texts.begin(), texts.end());

  std::promise<bool> wroteToStalled;
  std::atomic<int> calls{0};
  start(streaming([&](StreamSink& sink) {
    if (calls++ == 0) {
      const auto before = sink.lastTaken();
      EXPECT_TRUE(sink.write(pieces));
      EXPECT_GT(sink.lastTaken(), before);
      return;
    }
    // The peer reads nothing: once its buffers are full no byte moves, and the time of the last
    // one that did stays put.
    wroteToStalled.set_value(sink.write(pieces, [&] {
      return std::chrono::steady_clock::now() - sink.lastTaken() > 300ms;
    }));
  }));
  test::Client reading(port());
  reading.send("GET /s HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(reading.read(false).status, 200);
  EXPECT_TRUE(reading.readExactly(expected.size()) == expected);
  EXPECT_TRUE(reading.closedByServer());

  test::Client stalled(port());
  stalled.send("GET /s HTTP/1.1\r\nHost: x\r\n\r\n");
  std::future<bool> gaveUp = wroteToStalled.get_future();
  const bool inTime = gaveUp.wait_for(60s) == std::future_status::ready;
  EXPECT_TRUE(inTime) << "the write went on to a peer that took nothing";
  if (!inTime) (void)server_->shutdown(5s);  // its cut ends the write
  EXPECT_FALSE(gaveUp.get());
}

TEST_F(StreamTest, StreamsCountAgainstTheBoundAndShutdownCutsThemAtOnce) {
  auto waiter = std::make_shared<Waiter>();
  ServerOptions options;
  options.limits.maxConnections = 2;
  start(streaming([waiter](StreamSink& sink) {
        sink.onEnd([waiter] {
          std::lock_guard lock(waiter->mutex);
          waiter->ended = true;
          waiter->woken.notify_all();
        });
        ++waiter->running;
        std::unique_lock lock(waiter->mutex);
        waiter->woken.wait(lock, [&] { return waiter->ended; });
        --waiter->running;
      }),
      options);
  test::Client first(port());
  test::Client second(port());
  for (test::Client* client : {&first, &second}) {
    client->send("GET /s HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client->read(false).status, 200);
  }
  // Both places are taken by streams, which are never evicted as idle: a third is turned away.
  test::Client third(port());
  third.send("GET /s HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(third.read(false).status, 0);

  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(server_->shutdown(5s).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_EQ(waiter->running.load(), 0);
  EXPECT_TRUE(first.closedByServer());
}

}  // namespace
}  // namespace http
