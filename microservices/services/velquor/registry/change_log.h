#pragma once
// ChangeLog: the table's recent changes, numbered, for the change stream. Writers append while they
// hold the table lock for writing, so the numbers follow the order in which the table changed;
// each change is kept as its finished frame in the stream's wire form (given by the stream, see
// api/event_frame.h), made once and shared by every watcher. The log keeps the last `capacity`
// changes in a ring, and no more than 256 MiB of frames (records of up to 1 MiB each could
// otherwise hold gigabytes): the oldest leave first; a watcher that needs an older one has fallen
// behind. Watchers write these very frames (shared, reference counted), never copies of them.
// Thread-safe: a small lock of its own guards the ring, never held while anything is written to a
// socket; appending never waits for a watcher.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/peer_table.h"
#include "registry/table_rules.h"

namespace velquor {

enum class ChangeKind { added, updated, disconnected, removed };

// How a change is kept: its frame, made from its kind, its number and the record's JSON.
using ChangeFormat =
    std::function<std::string(ChangeKind kind, uint64_t id, std::string_view record)>;

class ChangeLog {
 public:
  static constexpr size_t kDefaultCapacity = 10'000;
  static constexpr size_t kMaxBytes = size_t{256} << 20;

  explicit ChangeLog(ChangeFormat format, size_t capacity = kDefaultCapacity);

  // Changes the number of changes kept (at least one); the oldest go first when it shrinks.
  void setCapacity(size_t capacity);

  // Numbers the change (one more than the last) and keeps its frame, made from `record` (the
  // record's JSON). Returns the change's number. The caller holds the table lock for writing.
  uint64_t append(ChangeKind kind, const Encoding& record);

  // The number of the last change (0 before the first).
  uint64_t lastId() const;

  // Whether every change after `after` is still in the ring (or none happened yet).
  bool holdsAfter(uint64_t after) const;

  // The bytes of the frames of the changes after `after` (0 when there are none); nullopt when
  // changes after `after` already left the ring.
  std::optional<uint64_t> bytesAfter(uint64_t after) const;

  // Adds to `frames` the frames of up to `limit` changes after `after`, oldest first, stopping
  // early once they hold `byteLimit` bytes or more (the first is always taken), and returns the
  // number of the last one added (`after` when none). The frames are the log's own, shared.
  // Returns nullopt, adding nothing, when changes after `after` already left the ring.
  std::optional<uint64_t> copyAfter(uint64_t after, size_t limit, std::vector<Encoding>& frames,
                                    size_t byteLimit = SIZE_MAX) const;

  // Waits until a change after `after` exists, `deadline` passes or `stop` holds; `stop` is
  // evaluated under the ring's lock, after each wake() and each append.
  void waitAfter(uint64_t after, std::chrono::steady_clock::time_point deadline,
                 const std::function<bool()>& stop);

  // Wakes every waiter, so that it looks at its `stop` again.
  void wake();

 private:
  const ChangeFormat format_;
  mutable std::mutex mutex_;
  std::condition_variable appended_;
  // Drops the oldest frames while more than `capacity_` are kept or their bytes pass kMaxBytes
  // (the newest always stays).
  void trimLocked();

  struct Entry {
    Encoding frame;
    uint64_t end;  // the bytes of every frame appended so far, this one included
  };
  std::deque<Entry> frames_;  // the frames of the last frames_.size() changes up to lastId_
  size_t bytes_ = 0;          // the kept frames' bytes
  uint64_t appendedBytes_ = 0;  // the bytes of every frame ever appended
  uint64_t lastId_ = 0;
  size_t capacity_;
  size_t waiters_ = 0;
};

// Appends the changes of one sweep, in table order per peer: the peers timed out (disconnected),
// then those dropped (removed, with their last record). The caller holds the table lock for
// writing.
void appendSweep(ChangeLog& log, const PeerTable& peers, const SweepOutcome& outcome);

}  // namespace velquor
