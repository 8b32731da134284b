// One watcher of the change stream on its own, over sinks that stand for its peer: what it writes
// is the log's and the table's own bytes (pieces in place, no copy), and it is dropped for each
// reason (idle peer, too much unsent, fallen behind the log) when nothing else could end it.

#include "api/event_watcher.h"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace velquor {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

Encoding text(const std::string& json) { return std::make_shared<const std::string>(json); }

// A peer that takes everything at once, noting where each piece it was given lay; it is gone as
// soon as the watcher has nothing left to write.
class RecordingSink : public http::StreamSink {
 public:
  bool write(std::string_view bytes, const std::function<bool()>& giveUp) override {
    return write(std::span<const std::string_view>(&bytes, 1), giveUp);
  }
  bool write(std::span<const std::string_view> pieces, const std::function<bool()>&) override {
    for (std::string_view piece : pieces) {
      bytes.append(piece);
      places.emplace_back(piece.data(), piece.size());
    }
    return true;
  }
  SteadyClock::time_point lastTaken() const override { return SteadyClock::now(); }
  bool open() override { return false; }
  void onEnd(std::function<void()>) override {}

  // Whether `text` itself (not a copy of it) went out as one piece.
  bool wroteInPlace(const std::string& text) const {
    return std::find(places.begin(), places.end(), std::pair(text.data(), text.size())) !=
           places.end();
  }

  std::string bytes;                                    // everything written
  std::vector<std::pair<const char*, size_t>> places;  // where each piece lay
};

// A peer that never takes a byte: a write waits, asking the watcher whether to give up, until it
// does or the connection is cut.
class StalledSink : public http::StreamSink {
 public:
  bool write(std::string_view bytes, const std::function<bool()>& giveUp) override {
    return write(std::span<const std::string_view>(&bytes, 1), giveUp);
  }
  bool write(std::span<const std::string_view>, const std::function<bool()>& giveUp) override {
    {
      std::lock_guard lock(mutex_);
      writing_ = true;
    }
    started_.notify_all();
    while (!giveUp()) std::this_thread::sleep_for(1ms);
    return false;
  }
  SteadyClock::time_point lastTaken() const override { return created_; }
  bool open() override { return true; }
  void onEnd(std::function<void()> wake) override {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
  }

  // Cuts the connection, as the server does at shutdown.
  void cut() {
    std::lock_guard lock(mutex_);
    if (wake_) wake_();
  }

  // Waits until the watcher is stuck in a write.
  bool awaitWrite() {
    std::unique_lock lock(mutex_);
    return started_.wait_for(lock, 60s, [&] { return writing_; });
  }

 private:
  const SteadyClock::time_point created_ = SteadyClock::now();
  std::mutex mutex_;
  std::condition_variable started_;
  bool writing_ = false;
  std::function<void()> wake_;
};

TEST(EventWatcher, WritesTheResetAndTheChangesFromTheSharedBytesInPlace) {
  ChangeLog log(changeFrame);
  const Encoding a = text(R"({"id":"a"})");
  const Encoding b = text(R"({"id":"b"})");
  log.append(ChangeKind::added, a);
  log.append(ChangeKind::added, b);
  ResetSnapshot reset{2, {a, b}};
  log.append(ChangeKind::updated, a);
  log.append(ChangeKind::removed, b);

  EventMetrics metrics = newEventMetrics();
  RecordingSink sink;
  EXPECT_EQ(watchChanges(log, metrics, {}, sink, 2, std::move(reset)), WatchEnd::closed);
  EXPECT_EQ(sink.bytes,
            "event: reset\nid: 2\ndata: [{\"id\":\"a\"},{\"id\":\"b\"}]\n\n"
            "event: updated\nid: 3\ndata: {\"id\":\"a\"}\n\n"
            "event: removed\nid: 4\ndata: {\"id\":\"b\"}\n\n");
  // The snapshot went out as the records' own JSON and the changes as the log's own frames.
  EXPECT_TRUE(sink.wroteInPlace(*a));
  EXPECT_TRUE(sink.wroteInPlace(*b));
  std::vector<Encoding> frames;
  ASSERT_TRUE(log.copyAfter(2, 10, frames));
  for (const Encoding& frame : frames) EXPECT_TRUE(sink.wroteInPlace(*frame)) << *frame;
  // Nothing stays held once it is gone: the records and the frames are the table's and log's.
  EXPECT_EQ(a.use_count(), 1);
  for (const Encoding& frame : frames) EXPECT_EQ(frame.use_count(), 2);  // the log and `frames`
  EXPECT_EQ(metrics.watchers->value(), 0);
  EXPECT_EQ(metrics.dropped->value(), 0);
}

TEST(EventWatcher, AStalledWatcherIsDroppedForTheFirstLimitItPasses) {
  const struct {
    const char* name;
    WatcherLimits limits;
    size_t logCapacity;
    int appended;  // changes made after the watcher got stuck, 1000 bytes of data each
    WatchEnd end;
  } cases[] = {
      {"idle on a quiet table", {.idle = 50ms}, 100, 0, WatchEnd::idle},
      {"unsent bytes", {.idle = 1h, .maxUnsentBytes = 4096}, 100, 10, WatchEnd::unsent},
      {"out of the log", {.idle = 1h}, 3, 10, WatchEnd::behind},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChangeLog log(changeFrame, c.logCapacity);
    log.append(ChangeKind::added, text("{}"));
    EventMetrics metrics = newEventMetrics();
    StalledSink sink;
    std::future<WatchEnd> end = std::async(std::launch::async, [&] {
      return watchChanges(log, metrics, c.limits, sink, 0, std::nullopt);
    });
    ASSERT_TRUE(sink.awaitWrite());
    const Encoding record = text(std::string(1000, 'x'));
    for (int i = 0; i < c.appended; ++i) log.append(ChangeKind::updated, record);
    // Nothing but its limit can end it; should it go on, a cut ends it (and the test fails).
    if (end.wait_for(60s) != std::future_status::ready) sink.cut();
    EXPECT_EQ(end.get(), c.end);
    EXPECT_EQ(metrics.dropped->value(), 1);
    EXPECT_EQ(metrics.watchers->value(), 0);
  }
}

}  // namespace
}  // namespace velquor
