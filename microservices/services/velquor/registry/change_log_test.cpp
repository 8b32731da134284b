// The change log on its own: numbering, the frames (sharing the record's JSON), what a watcher can
// still copy after the ring wrapped, the runs of its own pieces a watcher writes, the wakes of
// those waiting for a change, and the order in which a sweep's changes enter it.

#include "registry/change_log.h"

#include <gtest/gtest.h>

#include "api/event_frame.h"
#include "registry/peer_json.h"

namespace velquor {
namespace {


Encoding text(const std::string& json) { return std::make_shared<const std::string>(json); }

std::vector<std::string> copied(const ChangeLog& log, uint64_t after, size_t limit = 100) {
  std::vector<ChangeFrame> frames;
  std::vector<std::string> out;
  if (!log.copyAfter(after, limit, frames)) return {"behind"};
  for (const ChangeFrame& frame : frames) out.push_back(*frame.head + *frame.record + *frame.tail);
  return out;
}

TEST(ChangeLog, NumbersChangesAndKeepsTheirFrames) {
  ChangeLog log(changeFrame);
  EXPECT_EQ(log.lastId(), 0u);
  EXPECT_EQ(log.append(ChangeKind::added, text(R"({"id":"a"})")), 1u);
  EXPECT_EQ(log.append(ChangeKind::updated, text(R"({"id":"a"})")), 2u);
  EXPECT_EQ(log.append(ChangeKind::disconnected, text(R"({"id":"a"})")), 3u);
  EXPECT_EQ(log.append(ChangeKind::removed, text(R"({"id":"a"})")), 4u);
  EXPECT_EQ(copied(log, 0), (std::vector<std::string>{
                                "event: added\nid: 1\ndata: {\"id\":\"a\"}\n\n",
                                "event: updated\nid: 2\ndata: {\"id\":\"a\"}\n\n",
                                "event: disconnected\nid: 3\ndata: {\"id\":\"a\"}\n\n",
                                "event: removed\nid: 4\ndata: {\"id\":\"a\"}\n\n"}));
  std::vector<ChangeFrame> frames;
  EXPECT_EQ(log.copyAfter(1, 2, frames), 3u);  // the limit stops at change 3
  EXPECT_EQ(frames.size(), 2u);
  // The frame holds the record's JSON itself, and one tail serves every frame.
  const Encoding record = text(R"({"id":"b"})");
  log.append(ChangeKind::added, record);
  frames.clear();
  ASSERT_EQ(log.copyAfter(4, 1, frames), 5u);
  EXPECT_EQ(frames[0].record.get(), record.get());
  EXPECT_EQ(frames[0].tail.get(), eventFrameTail().get());
}

TEST(ChangeLog, AWatcherFallsBehindOnlyWhenItsNextChangeLeftTheRing) {
  ChangeLog log(changeFrame, 3);
  for (int i = 0; i < 5; ++i) log.append(ChangeKind::added, text("{}"));  // keeps 3, 4, 5
  const struct {
    uint64_t after;
    bool held;
    size_t frames;
  } cases[] = {
      {0, false, 0}, {1, false, 0},  // change 2 (or 1) is gone
      {2, true, 3},  {4, true, 1},  {5, true, 0},
      {6, false, 0},  // a number this log never gave (an earlier run's)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    EXPECT_EQ(log.holdsAfter(c.after), c.held);
    std::vector<ChangeFrame> frames;
    EXPECT_EQ(log.copyAfter(c.after, 100, frames).has_value(), c.held);
    EXPECT_EQ(frames.size(), c.frames);
  }
  log.setCapacity(1);
  EXPECT_FALSE(log.holdsAfter(3));
  EXPECT_EQ(copied(log, 4), std::vector<std::string>{"event: added\nid: 5\ndata: {}\n\n"});
}

TEST(ChangeLog, CountsTheBytesAfterAPositionAndSharesItsFramesInBatchesOfBoundedBytes) {
  ChangeLog log(changeFrame, 4);
  std::vector<size_t> sizes = {0};  // sizes[i]: the frame of change i
  for (int i = 1; i <= 6; ++i) {
    log.append(ChangeKind::added, text(std::string(static_cast<size_t>(i) * 100, 'x')));
    sizes.push_back(
        changeFrame(ChangeKind::added, static_cast<uint64_t>(i), text(std::string(i * 100u, 'x')))
            .size());
  }  // keeps 3 to 6
  const struct {
    uint64_t after;
    std::optional<uint64_t> bytes;
  } cases[] = {
      {1, std::nullopt},  // change 2 left the ring
      {2, sizes[3] + sizes[4] + sizes[5] + sizes[6]},
      {4, sizes[5] + sizes[6]},
      {6, 0},
      {7, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    EXPECT_EQ(log.bytesAfter(c.after), c.bytes);
  }

  // A batch stops once it holds the byte limit; the first frame is taken whatever its size.
  std::vector<ChangeFrame> frames;
  EXPECT_EQ(log.copyAfter(2, 100, frames, sizes[3] + 1), 4u);
  EXPECT_EQ(frames.size(), 2u);
  frames.clear();
  EXPECT_EQ(log.copyAfter(2, 100, frames, 1), 3u);
  ASSERT_EQ(frames.size(), 1u);
  // Every taker gets the log's own frame, not a copy.
  std::vector<ChangeFrame> again;
  ASSERT_TRUE(log.copyAfter(2, 1, again));
  EXPECT_EQ(again[0].head.get(), frames[0].head.get());
  EXPECT_EQ(frames[0].head.use_count(), 3);  // the log, `frames` and `again`
}

TEST(ChangeLog, LargeRecordsAreKeptWithinTheByteBound) {
  ChangeLog log(changeFrame);
  const Encoding large = text(std::string(8 << 20, 'x'));
  for (int i = 0; i < 40; ++i) log.append(ChangeKind::updated, large);
  EXPECT_EQ(log.lastId(), 40u);
  // 256 MiB hold 31 frames of 8 MiB and their event lines, not 32.
  EXPECT_TRUE(log.holdsAfter(40 - 31));
  EXPECT_FALSE(log.holdsAfter(40 - 32));
}

TEST(ChangeLog, EachWakeRunsOnceAtTheNextPublishOrAtOnceWhenChangesAreThere) {
  ChangeLog log(changeFrame);
  int first = 0;
  int second = 0;
  log.wakeAfter(0, [&] { ++first; });
  log.wakeAfter(0, [&] { ++second; });
  log.append(ChangeKind::added, text("{}"));
  EXPECT_EQ(first + second, 0);  // appending wakes no one: the appender publishes
  log.publish();
  log.publish();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  // Asked from a position the log has passed, the wake runs at once.
  log.wakeAfter(0, [&] { ++first; });
  EXPECT_EQ(first, 2);
  log.wakeAfter(1, [&] { ++second; });
  EXPECT_EQ(second, 1);
  log.publish();
  EXPECT_EQ(second, 2);
}

TEST(ChangeLog, RunsAreTheLogsOwnPiecesInOrderWithinTheByteLimit) {
  ChangeLog log(changeFrame);
  std::string all;
  for (int i = 1; i <= 700; ++i) {  // across several blocks
    log.append(ChangeKind::updated, text("{\"n\":" + std::to_string(i) + "}"));
  }
  std::vector<FrameRun> runs;
  ASSERT_EQ(log.runsAfter(0, SIZE_MAX, runs), 700u);
  uint64_t bytes = 0;
  for (const FrameRun& run : runs) {
    uint64_t runBytes = 0;
    for (std::string_view piece : run.pieces) {
      all.append(piece);
      runBytes += piece.size();
    }
    EXPECT_EQ(run.bytes, runBytes);
    bytes += runBytes;
  }
  EXPECT_EQ(log.bytesAfter(0), bytes);
  EXPECT_EQ(all, [&] {
    std::string expected;
    for (const std::string& frame : copied(log, 0, 1000)) expected += frame;
    return expected;
  }());
  EXPECT_LT(runs.size(), 10u);  // one run per block, not one per change
  // The pieces are the frames' own bytes, not copies.
  std::vector<ChangeFrame> frames;
  ASSERT_TRUE(log.copyAfter(0, 1, frames));
  EXPECT_EQ(runs[0].pieces[1].data(), frames[0].record->data());

  // A batch stops once it holds the limit (the first change whatever its size); the next one
  // starts where it stopped; runs stay valid while the ring moves on.
  const size_t frame = copied(log, 0, 1)[0].size();
  runs.clear();
  ASSERT_EQ(log.runsAfter(0, 1, runs), 1u);
  ASSERT_EQ(log.runsAfter(1, 3 * frame, runs), 4u);
  log.setCapacity(1);
  std::string taken;
  for (const FrameRun& run : runs) {
    for (std::string_view piece : run.pieces) taken.append(piece);
  }
  EXPECT_EQ(taken.size(), 4 * frame);  // changes 1 to 4 ({"n":1} to {"n":4})
  EXPECT_EQ(taken, all.substr(0, taken.size()));
  EXPECT_FALSE(log.runsAfter(4, SIZE_MAX, runs));
}

TEST(ChangeLog, SweepChangesComeTimedOutFirstThenRemovedWithTheLastRecord) {
  PeerTable peers;
  Peer stays;
  stays.ID = "stays";
  peers.put(stays);
  SweepOutcome outcome;
  outcome.timedOut = {"stays", "gone"};
  outcome.removed = {"gone"};
  outcome.removedRecords = {text(R"({"id":"gone"})")};

  ChangeLog log(changeFrame);
  appendSweep(log, peers, outcome);
  EXPECT_EQ(copied(log, 0),
            (std::vector<std::string>{
                "event: disconnected\nid: 1\ndata: " + *peers.at("stays").json + "\n\n",
                "event: disconnected\nid: 2\ndata: {\"id\":\"gone\"}\n\n",
                "event: removed\nid: 3\ndata: {\"id\":\"gone\"}\n\n"}));
}

}  // namespace
}  // namespace velquor
