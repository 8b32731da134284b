#pragma once
// ChangeLog: the table's recent changes, numbered, for the change stream. Writers append while they
// hold the service lock for writing, so the numbers follow the order in which the table changed;
// each change is kept as its finished Server-Sent Events frame ("event:", "id:", "data:" lines and
// the empty line), made once and shared by every watcher. The log keeps the last `capacity`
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

// The event name of a change kind, as the stream writes it.
std::string_view changeName(ChangeKind kind);

// The Server-Sent Events frame of one event whose data is one line of text: eventFrameHead, the
// data, kEventFrameTail.
std::string eventFrame(std::string_view name, uint64_t id, std::string_view data);

// The lines of a frame before its data ("event:", "id:" and the "data: " prefix), for a frame
// written in pieces.
std::string eventFrameHead(std::string_view name, uint64_t id);
inline constexpr std::string_view kEventFrameTail = "\n\n";

class ChangeLog {
 public:
  static constexpr size_t kDefaultCapacity = 10'000;
  static constexpr size_t kMaxBytes = size_t{256} << 20;

  explicit ChangeLog(size_t capacity = kDefaultCapacity);

  // Changes the number of changes kept (at least one); the oldest go first when it shrinks.
  void setCapacity(size_t capacity);

  // Numbers the change (one more than the last) and keeps its frame, with `record` (the record's
  // JSON) as data. Returns the change's number. The caller holds the service lock for writing.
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
// then those dropped (removed, with their last record). The caller holds the service lock for
// writing.
void appendSweep(ChangeLog& log, const PeerTable& peers, const SweepOutcome& outcome);

}  // namespace velquor
