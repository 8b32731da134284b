// The watcher of the change stream on its own, driven as its connection drives it (steps when due,
// queued bytes taken or not), by a stand-in for the connection on the test's thread: what it
// writes is the log's and the table's own bytes (pieces in place, no copy, shared by every
// watcher), and it is dropped for each reason (idle peer, too much unsent, fallen behind the log)
// when nothing else could end it.

#include "api/event_watcher.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace velquor {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

Encoding text(const std::string& json) { return std::make_shared<const std::string>(json); }

// Stands for the connection of one watcher: runs its steps when due and, for a peer that reads,
// takes everything queued at once, noting where each piece lay.
class Connection {
 public:
  explicit Connection(bool reads)
      : reads_(reads), sink_(std::make_shared<http::StreamSink>([this] { poke(); })) {}
  ~Connection() { sink_->end(); }

  // Drives `watcher` until the stream is over or `done` holds (a minute at most); true when the
  // stream is over.
  bool run(EventWatcher& watcher, const std::function<bool()>& done) {
    const auto deadline = SteadyClock::now() + 60s;
    while (!sink_->over() && !done() && SteadyClock::now() < deadline) {
      if (sink_->takeDue(SteadyClock::now())) watcher.step(*sink_);
      if (reads_) take();
      std::unique_lock lock(mutex_);
      poked_.wait_until(lock, std::min(sink_->dueAt(), deadline), [&] { return poke_; });
      poke_ = false;
    }
    return sink_->over();
  }

  // Whether `text` itself (not a copy of it) went out as one piece.
  bool wroteInPlace(const std::string& text) const {
    return std::find(places.begin(), places.end(), std::pair(text.data(), text.size())) !=
           places.end();
  }

  http::StreamSink& sink() { return *sink_; }
  std::string bytes;                                    // everything taken
  std::vector<std::pair<const char*, size_t>> places;  // where each piece lay

 private:
  void poke() {
    std::lock_guard lock(mutex_);
    poke_ = true;
    poked_.notify_all();
  }
  void take() {
    http::StreamSink::Batch batch;
    for (sink_->peek(batch); batch.count != 0; sink_->peek(batch)) {
      uint64_t taken = 0;
      for (size_t i = 0; i < batch.count; ++i) {
        bytes.append(batch.pieces[i]);
        places.emplace_back(batch.pieces[i].data(), batch.pieces[i].size());
        taken += batch.pieces[i].size();
      }
      sink_->taken(taken);
    }
  }

  const bool reads_;
  std::mutex mutex_;
  std::condition_variable poked_;
  bool poke_ = false;
  const std::shared_ptr<http::StreamSink> sink_;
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
  const std::string expected =
      "event: reset\nid: 2\ndata: [{\"id\":\"a\"},{\"id\":\"b\"}]\n\n"
      "event: updated\nid: 3\ndata: {\"id\":\"a\"}\n\n"
      "event: removed\nid: 4\ndata: {\"id\":\"b\"}\n\n";
  {
    Connection connection(true);
    EventWatcher watcher(log, metrics, {}, 2, std::move(reset));
    EXPECT_EQ(metrics.watchers->value(), 1);
    connection.run(watcher, [&] { return connection.bytes.size() >= expected.size(); });
    EXPECT_EQ(connection.bytes, expected);
    EXPECT_EQ(watcher.end(), WatchEnd::closed);
    // The snapshot went out as the records' own JSON and the changes as the log's own pieces.
    EXPECT_TRUE(connection.wroteInPlace(*a));
    EXPECT_TRUE(connection.wroteInPlace(*b));
    std::vector<ChangeFrame> frames;
    ASSERT_TRUE(log.copyAfter(2, 10, frames));
    for (const ChangeFrame& frame : frames) {
      EXPECT_TRUE(connection.wroteInPlace(*frame.head)) << *frame.head;
      EXPECT_TRUE(connection.wroteInPlace(*frame.record)) << *frame.record;
    }
  }
  // Nothing stays held once it is gone: the records are the table's (and the log's frames').
  EXPECT_EQ(a.use_count(), 3);  // `a` and the frames of changes 1 and 3
  std::vector<ChangeFrame> frames;
  ASSERT_TRUE(log.copyAfter(2, 10, frames));
  for (const ChangeFrame& frame : frames) EXPECT_EQ(frame.head.use_count(), 2);  // log, `frames`
  EXPECT_EQ(metrics.watchers->value(), 0);
  EXPECT_EQ(metrics.dropped->value(), 0);
}

TEST(EventWatcher, WatchersQueueTheLogsOwnFrameNotCopiesOfIt) {
  constexpr int kWatchers = 3;
  ChangeLog log(changeFrame);
  EventMetrics metrics = newEventMetrics();
  std::vector<std::unique_ptr<Connection>> connections;
  std::vector<std::unique_ptr<EventWatcher>> watchers;
  for (int i = 0; i < kWatchers; ++i) {
    connections.push_back(std::make_unique<Connection>(false));  // peers that take nothing
    watchers.push_back(std::make_unique<EventWatcher>(log, metrics, WatcherLimits{}, 0,
                                                      std::nullopt));
  }
  const Encoding record = text(std::string(1000, 'r'));
  log.append(ChangeKind::added, record);
  log.publish();
  std::vector<ChangeFrame> frames;
  ASSERT_TRUE(log.copyAfter(0, 1, frames));
  for (int i = 0; i < kWatchers; ++i) {
    connections[i]->run(*watchers[i], [&] { return connections[i]->sink().unsent() != 0; });
    EXPECT_EQ(connections[i]->sink().unsent(), frames[0].size());
  }
  // The watchers hold the log's block, not references to each piece, let alone copies: the head
  // and the record are held by the log and `frames` only (and `record` itself), whatever the
  // number of watchers.
  EXPECT_EQ(frames[0].head.use_count(), 2);
  EXPECT_EQ(record.use_count(), 3);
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
    {
      Connection stalled(false);
      EventWatcher watcher(log, metrics, c.limits, 0, std::nullopt);
      stalled.run(watcher, [&] { return stalled.sink().unsent() != 0; });
      ASSERT_NE(stalled.sink().unsent(), 0u);  // stuck with its first change
      const Encoding record = text(std::string(1000, 'x'));
      for (int i = 0; i < c.appended; ++i) log.append(ChangeKind::updated, record);
      log.publish();
      // Nothing but its limit can end it.
      EXPECT_TRUE(stalled.run(watcher, [] { return false; }));
      EXPECT_EQ(watcher.end(), c.end);
      EXPECT_EQ(metrics.dropped->value(), 1);
    }
    EXPECT_EQ(metrics.watchers->value(), 0);
  }
}

}  // namespace
}  // namespace velquor
