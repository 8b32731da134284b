// The write queue's bookkeeping without Redis: order, supersession, retries and giving up.

#include "store/write_queue.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace velquor {
namespace {

using namespace std::chrono_literals;
using TimePoint = WriteQueue::TimePoint;

const TimePoint kStart{};

std::shared_ptr<const std::string> copy(const char* text) {
  return std::make_shared<const std::string>(text);
}

std::vector<std::string> keysOf(const std::vector<StoreWrite>& writes) {
  std::vector<std::string> keys;
  for (const auto& write : writes) keys.push_back(write.key + (write.value ? "=" + *write.value : " del"));
  return keys;
}

const WriteQueue::Filter kAll = [](const StoreWrite&) { return true; };

WriteQueue::Filter keysIn(std::vector<std::string> keys) {
  return [keys = std::move(keys)](const StoreWrite& write) {
    return std::find(keys.begin(), keys.end(), write.key) != keys.end();
  };
}

TEST(WriteQueue, FreshWritesLeaveInOrderAndSupersededOnesAreSkipped) {
  WriteQueue queue;
  const uint64_t superseded = queue.push("a", copy("1"), kStart);
  queue.push("b", copy("1"), kStart);
  queue.push("a", nullptr, kStart);
  const uint64_t last = queue.push("c", copy("1"), kStart);
  EXPECT_TRUE(queue.attempted(superseded));  // never sent: its caller need not wait

  auto first = queue.takeFresh(2, kAll);  // a=1 was superseded by the DEL
  EXPECT_EQ(keysOf(first), (std::vector<std::string>{"b=1", "a del"}));
  auto rest = queue.takeFresh(10, kAll);
  EXPECT_EQ(keysOf(rest), (std::vector<std::string>{"c=1"}));
  EXPECT_FALSE(queue.hasFresh());
  EXPECT_FALSE(queue.attempted(last));  // out, without an outcome yet
  queue.accepted(rest[0]);
  EXPECT_TRUE(queue.attempted(last));
}

// Writes are taken by a filter (the lanes of a cluster): the others keep waiting in their places,
// and a write is attempted once its outcome is in, whichever it is.
TEST(WriteQueue, WritesTheFilterLeavesKeepTheirPlaces) {
  WriteQueue queue;
  const uint64_t a = queue.push("a", copy("1"), kStart);
  const uint64_t b = queue.push("b", copy("1"), kStart);
  const uint64_t c = queue.push("c", copy("1"), kStart);
  const uint64_t d = queue.push("d", copy("1"), kStart);

  auto taken = queue.takeFresh(10, keysIn({"b", "d"}));
  EXPECT_EQ(keysOf(taken), (std::vector<std::string>{"b=1", "d=1"}));
  EXPECT_EQ(queue.waiting(b), nullptr);  // out
  ASSERT_NE(queue.waiting(a), nullptr);
  EXPECT_EQ(queue.firstFresh(kAll), queue.waiting(a));
  EXPECT_EQ(queue.firstFresh(keysIn({"c"})), queue.waiting(c));
  EXPECT_EQ(queue.firstFresh(keysIn({"b"})), nullptr);
  EXPECT_TRUE(queue.hasFresh());

  queue.failed(taken[0]);
  queue.accepted(taken[1]);
  EXPECT_TRUE(queue.attempted(b));
  EXPECT_TRUE(queue.attempted(d));
  EXPECT_FALSE(queue.attempted(a));
  EXPECT_EQ(keysOf(queue.takeFresh(10, kAll)), (std::vector<std::string>{"a=1", "c=1"}));
  EXPECT_FALSE(queue.hasFresh());
  EXPECT_EQ(keysOf(queue.takeRetries(kStart, 1h, kAll)), (std::vector<std::string>{"b=1"}));
}

TEST(WriteQueue, KeysStayPendingUntilTheirNewestWriteIsAccepted) {
  WriteQueue queue;
  queue.push("a", copy("1"), kStart);
  auto sent = queue.takeFresh(10, kAll);
  const uint64_t second = queue.push("a", copy("2"), kStart);  // while the first is in flight
  EXPECT_NE(queue.waiting(second), nullptr);

  queue.accepted(sent[0]);  // the older one: the stored copy is still behind
  EXPECT_TRUE(queue.pending("a"));
  auto again = queue.takeFresh(10, kAll);
  queue.accepted(again[0]);
  EXPECT_FALSE(queue.pending("a"));
  EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST(WriteQueue, FailedWritesAreRetriedNewestPerKeyUnlessSuperseded) {
  WriteQueue queue;
  queue.push("a", copy("1"), kStart);
  queue.push("b", copy("1"), kStart);
  queue.push("c", copy("1"), kStart);
  auto sent = queue.takeFresh(10, kAll);
  for (auto& write : sent) queue.failed(write);
  EXPECT_EQ(queue.pendingCount(), 3u);

  queue.push("b", copy("2"), kStart);  // supersedes the failed b=1: it must never be sent again
  EXPECT_EQ(keysOf(queue.takeRetries(kStart + 1s, 1h, keysIn({"c"}))), (std::vector<std::string>{"c=1"}));
  queue.failed(sent[2]);
  EXPECT_EQ(queue.firstRetry(keysIn({"b"})), nullptr);
  auto retries = queue.takeRetries(kStart + 1s, 1h, kAll);
  EXPECT_EQ(keysOf(retries), (std::vector<std::string>{"a=1", "c=1"}));
  EXPECT_FALSE(queue.hasRetries());

  // A retry that fails again waits again; one accepted is done.
  queue.failed(retries[0]);
  queue.accepted(retries[1]);
  EXPECT_TRUE(queue.pending("a"));
  EXPECT_FALSE(queue.pending("c"));
  EXPECT_TRUE(queue.pending("b"));
  EXPECT_TRUE(queue.hasRetries());
}

TEST(WriteQueue, AFailureOfASupersededWriteIsDropped) {
  WriteQueue queue;
  queue.push("a", copy("1"), kStart);
  auto sent = queue.takeFresh(10, kAll);
  queue.push("a", copy("2"), kStart);
  queue.failed(sent[0]);
  EXPECT_FALSE(queue.hasRetries());
  EXPECT_EQ(keysOf(queue.takeFresh(10, kAll)), (std::vector<std::string>{"a=2"}));
}

TEST(WriteQueue, WritesOlderThanTheExpiryAreGivenUp) {
  WriteQueue queue;
  queue.push("old", copy("1"), kStart);
  queue.push("young", copy("1"), kStart + 30min);
  for (auto& write : queue.takeFresh(10, kAll)) queue.failed(write);

  // Given up whether its lane is looked at or not.
  EXPECT_TRUE(queue.takeRetries(kStart + 1h + 1s, 1h, keysIn({})).empty());
  EXPECT_FALSE(queue.pending("old"));
  EXPECT_TRUE(queue.pending("young"));
  auto retries = queue.takeRetries(kStart + 1h + 1s, 1h, kAll);
  EXPECT_EQ(keysOf(retries), (std::vector<std::string>{"young=1"}));
}

// After a failover the new primary may lack the writes the old one took last: those accepted within
// the window are queued again, newest per key, in their order, unless a newer write is pending.
TEST(WriteQueue, AcceptedWritesAreReplayedNewestPerKeyWithinTheWindow) {
  WriteQueue queue;
  queue.push("old", copy("1"), kStart);
  queue.push("a", copy("1"), kStart);
  queue.push("b", copy("1"), kStart);
  queue.push("a", copy("2"), kStart);
  queue.push("c", nullptr, kStart);
  queue.push("d", copy("1"), kStart);
  auto sent = queue.takeFresh(10, kAll);
  ASSERT_EQ(keysOf(sent), (std::vector<std::string>{"old=1", "b=1", "a=2", "c del", "d=1"}));
  queue.accepted(sent[0], kStart);
  for (size_t i = 1; i < sent.size(); ++i) queue.accepted(sent[i], kStart + 10s);
  queue.push("d", copy("2"), kStart + 11s);  // pending: the replay must not overtake it

  EXPECT_EQ(queue.replayAccepted(kStart + 12s, 5s), 3u);  // "old" is out of the window
  auto replayed = queue.takeFresh(10, kAll);
  EXPECT_EQ(keysOf(replayed), (std::vector<std::string>{"d=2", "b=1", "a=2", "c del"}));
  for (const auto& write : replayed) EXPECT_TRUE(queue.pending(write.key));
  for (const auto& write : replayed) queue.accepted(write, kStart + 12s);
  EXPECT_EQ(queue.pendingCount(), 0u);
  EXPECT_EQ(queue.replayAccepted(kStart + 30s, 5s), 0u);
}

}  // namespace
}  // namespace velquor
