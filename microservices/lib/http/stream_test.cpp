// Streamed answers: header block first and no length, the step's queued bytes (shared texts and
// runs of shared pieces) reach the client in order, a peer that closes ends the stream, a step
// gives up on a peer that does not read (the sink knows its unsent bytes and when the peer last
// took some), a stream counts against the connection bound, and shutdown cuts streams at once.

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "http/server_test_support.h"

namespace http {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

using StreamTest = test::ServerTest;

SharedText shared(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

// Each request streams with a step of its own, made by `make` (with state of its own).
Handler streaming(std::function<StreamFunction()> make) {
  return [make](const Request&, Response& response) {
    response.setHeader("Content-Type", "text/event-stream");
    response.stream = make();
  };
}

// Runs `onEnd` when destroyed: held by a step, when the server ends its stream.
class EndNotice {
 public:
  explicit EndNotice(std::function<void()> onEnd) : onEnd_(std::move(onEnd)) {}
  ~EndNotice() { onEnd_(); }
  EndNotice(const EndNotice&) = delete;
  EndNotice& operator=(const EndNotice&) = delete;

 private:
  std::function<void()> onEnd_;
};

TEST_F(StreamTest, SendsTheHeadThenWhatTheStepQueuesThenCloses) {
  start(streaming([] {
    return [](StreamSink& sink) {
      EXPECT_TRUE(sink.open());
      EXPECT_TRUE(sink.send(shared("one\n")));
      EXPECT_TRUE(sink.send(shared("two\n")));
      sink.finish();
      EXPECT_FALSE(sink.open());
      EXPECT_FALSE(sink.send(shared("three\n")));
    };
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

TEST_F(StreamTest, EndsWhenThePeerClosesAndAStepGivesUpOnAPeerThatDoesNotRead) {
  std::promise<bool> openAfterClose;
  std::promise<uint64_t> unsentWhenGivenUp;
  std::atomic<int> calls{0};
  const SharedText block = shared(std::string(1 << 20, 'x'));
  start(streaming([&]() -> StreamFunction {
    if (calls++ == 0) {
      // Never finishes: only the peer's close ends it.
      auto notice = std::make_shared<std::shared_ptr<EndNotice>>();
      return [&, notice](StreamSink& sink) {
        if (*notice) return;
        *notice = std::make_shared<EndNotice>([&openAfterClose, held = sink.shared_from_this()] {
          openAfterClose.set_value(held->open());
        });
      };
    }
    const auto giveUpAt = std::make_shared<SteadyClock::time_point>();
    return [&, giveUpAt, block](StreamSink& sink) {
      if (*giveUpAt == SteadyClock::time_point()) {
        *giveUpAt = SteadyClock::now() + 500ms;
        for (int i = 0; i < 64; ++i) sink.send(block);
      }
      if (SteadyClock::now() < *giveUpAt) {
        sink.wakeAt(*giveUpAt);
        return;
      }
      unsentWhenGivenUp.set_value(sink.unsent());
      sink.close();
    };
  }));
  {
    test::Client closing(port());
    closing.send("GET /s HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(closing.read(false).status, 200);
  }
  EXPECT_FALSE(openAfterClose.get_future().get());

  test::Client stalled(port());
  stalled.send("GET /s HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_GT(unsentWhenGivenUp.get_future().get(), 0u);  // 64 MiB never fit; the step gave up
}

TEST_F(StreamTest, WritesPiecesInOrderAndKnowsWhenThePeerLastTookBytes) {
  // More pieces than one send takes, empty ones, and one larger than the sockets' buffers hold.
  std::vector<SharedText> pieces;
  for (int i = 0; i < 300; ++i) pieces.push_back(shared(i % 7 == 0 ? "" : std::to_string(i) + ","));
  pieces[150] = shared(std::string(16 << 20, 'b'));
  std::string expected;
  for (const SharedText& piece : pieces) expected += *piece;

  std::promise<bool> allTakenByStalled;
  std::atomic<int> calls{0};
  start(streaming([&]() -> StreamFunction {
    const auto before = std::make_shared<std::optional<SteadyClock::time_point>>();
    if (calls++ == 0) {
      return [&, before](StreamSink& sink) {
        if (!*before) {
          *before = sink.lastTaken();
          EXPECT_TRUE(sink.send(pieces));
          return;
        }
        if (sink.unsent() != 0) return;
        EXPECT_GT(sink.lastTaken(), **before);
        sink.finish();
      };
    }
    // The peer reads nothing: once its buffers are full no byte moves, and the time of the last
    // one that did stays put.
    return [&, before](StreamSink& sink) {
      if (!*before) {
        *before = sink.lastTaken();
        sink.send(pieces);
      }
      const auto giveUpAt = sink.lastTaken() + 300ms;
      if (SteadyClock::now() < giveUpAt) {
        sink.wakeAt(giveUpAt);
        return;
      }
      allTakenByStalled.set_value(sink.unsent() == 0);
      sink.close();
    };
  }));
  test::Client reading(port());
  reading.send("GET /s HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(reading.read(false).status, 200);
  EXPECT_TRUE(reading.readExactly(expected.size()) == expected);
  EXPECT_TRUE(reading.closedByServer());

  test::Client stalled(port());
  stalled.send("GET /s HTTP/1.1\r\nHost: x\r\n\r\n");
  std::future<bool> gaveUp = allTakenByStalled.get_future();
  const bool inTime = gaveUp.wait_for(60s) == std::future_status::ready;
  EXPECT_TRUE(inTime) << "the stream went on to a peer that took nothing";
  if (inTime) {
    EXPECT_FALSE(gaveUp.get());
  } else {
    (void)server_->shutdown(5s);  // its cut ends the stream
  }
}

TEST_F(StreamTest, RunsOfSharedPiecesGoOutInOrderBetweenTextsAcrossGatheredWrites) {
  // One run of more pieces than one gathered write takes (empty ones and a large one among them),
  // kept alive by its keeper only, between texts queued before and after it.
  auto bytes = std::make_shared<std::vector<std::string>>();
  for (int i = 0; i < 3000; ++i) bytes->push_back(i % 11 == 0 ? "" : std::to_string(i) + ";");
  (*bytes)[1500] = std::string(4 << 20, 'r');
  auto views = std::make_shared<std::vector<std::string_view>>(bytes->begin(), bytes->end());
  std::string expected = "head|";
  uint64_t runBytes = 0;
  for (const std::string& piece : *bytes) {
    expected += piece;
    runBytes += piece.size();
  }
  expected += "|tail";
  using Keeper = std::pair<decltype(bytes), decltype(views)>;
  const SharedPieces run{std::make_shared<Keeper>(bytes, views), *views, runBytes};
  bytes.reset();
  views.reset();

  start(streaming([&] {
    return [&, sent = false](StreamSink& sink) mutable {
      if (!sent) {
        EXPECT_TRUE(sink.send(shared("head|")));
        EXPECT_TRUE(sink.send(run));
        EXPECT_TRUE(sink.send(shared("|tail")));
        EXPECT_EQ(sink.unsent(), expected.size());
        sent = true;
        return;
      }
      if (sink.unsent() == 0) sink.finish();
    };
  }));
  test::Client client(port());
  client.send("GET /s HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.read(false).status, 200);
  EXPECT_TRUE(client.readExactly(expected.size()) == expected);
  EXPECT_TRUE(client.closedByServer());
}

TEST_F(StreamTest, StreamsCountAgainstTheBoundAndShutdownCutsThemAtOnce) {
  auto running = std::make_shared<std::atomic<int>>(0);
  ServerOptions options;
  options.limits.maxConnections = 2;
  start(streaming([running]() -> StreamFunction {
          // Never finishes: it waits for a wake that never comes.
          auto notice = std::make_shared<std::shared_ptr<EndNotice>>();
          return [running, notice](StreamSink&) {
            if (*notice) return;
            ++*running;
            *notice = std::make_shared<EndNotice>([running] { --*running; });
          };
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
  EXPECT_EQ(running->load(), 0);
  EXPECT_TRUE(first.closedByServer());
}

}  // namespace
}  // namespace http
