#pragma once
// ChangeLog: the table's recent changes, numbered, for the change stream. Writers append while they
// hold the table lock for writing, so the numbers follow the order in which the table changed, and
// publish once they have released it, which wakes the watchers. Each change is kept as its frame in
// the stream's wire form (given by the stream, see api/event_frame.h): a head made for it, the
// record's JSON as the table holds it (shared with the table, not copied) and a tail shared by
// all, made once and shared by every watcher. The log keeps the last `capacity` changes in a
// ring, and no more than 256 MiB of frames (records of up to 1 MiB each could otherwise hold
// gigabytes): the oldest leave first; a watcher that needs an older one has fallen behind.
// Watchers write these very pieces, never copies of them: the frames are kept in blocks of
// consecutive changes, each holding the pieces of its frames side by side, and a watcher takes a
// run of them as one reference to their block (a cursor into the log), not one per piece.
// Thread-safe: a small lock of its own guards the ring, never held while anything is written to a
// socket; appending and publishing never wait for a watcher.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "registry/encoding.h"
#include "registry/peer_table.h"
#include "registry/table_rules.h"

namespace velquor {

enum class ChangeKind { added, updated, disconnected, removed };

// One change as the stream writes it: head, record, tail, one after another.
struct ChangeFrame {
  Encoding head;
  Encoding record;  // the table's own
  Encoding tail;

  size_t size() const { return head->size() + record->size() + tail->size(); }
};

// The frames of consecutive changes, as the pieces a stream writes (head, record and tail of each,
// in order), kept alive by `keeper` (the log's block that holds them).
struct FrameRun {
  std::shared_ptr<const void> keeper;
  std::span<const std::string_view> pieces;
  uint64_t bytes = 0;
};

// How a change is kept: its frame, made from its kind, its number and the record's JSON.
using ChangeFormat =
    std::function<ChangeFrame(ChangeKind kind, uint64_t id, const Encoding& record)>;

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
  std::optional<uint64_t> copyAfter(uint64_t after, size_t limit,
                                    std::vector<ChangeFrame>& frames,
                                    size_t byteLimit = SIZE_MAX) const;

  // Adds to `runs` the frames of the changes after `after`, oldest first, as runs of the log's own
  // pieces (one per block they lie in), stopping once they hold `byteLimit` bytes or more (the
  // first change is always taken), and returns the number of the last change added (`after` when
  // none). Returns nullopt, adding nothing, when changes after `after` already left the ring.
  std::optional<uint64_t> runsAfter(uint64_t after, size_t byteLimit,
                                    std::vector<FrameRun>& runs) const;

  // Calls `wake` once: at the next publish(), or at once when changes after `after` are there
  // already. A wake must not block: it is called from the publishing thread.
  void wakeAfter(uint64_t after, std::function<void()> wake);

  // Calls, once, every wake waiting for a change. Appenders call it once they have released the
  // table lock.
  void publish();

 private:
  // Consecutive changes' frames, and their pieces side by side. Slots are only ever added (under
  // the log's lock, up to the capacity reserved when the block was made), so that a run taken from
  // a block stays valid while appends go on.
  struct Block {
    explicit Block(uint64_t firstId);
    uint64_t firstId;  // the change in the first slot
    std::vector<ChangeFrame> frames;
    std::vector<std::string_view> pieces;  // three per frame
    std::vector<uint64_t> ends;  // per frame: the bytes of every frame appended up to it
    size_t bytes = 0;            // the bytes of its frames
  };
  // Where a change kept in the ring (firstKept_ <= id <= lastId_) lies. A run taken from the block
  // shares its ownership: the block outlives the ring for as long as a run of it is held.
  struct Slot {
    const std::shared_ptr<Block>& block;
    size_t slot;
  };
  Slot slotLocked(uint64_t id) const;
  bool holdsAfterLocked(uint64_t after) const;
  // Drops the oldest frames while more than `capacity_` are kept or their bytes pass kMaxBytes
  // (the newest always stays); a block leaves the ring with its last frame.
  void trimLocked();

  const ChangeFormat format_;
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<Block>> blocks_;  // hold the changes firstKept_ to lastId_
  // A block that left the ring while nothing else held it, emptied, kept for the next block so
  // that its reserved room is made once and not again for every 256 changes.
  std::shared_ptr<Block> spare_;
  uint64_t firstKept_ = 1;
  size_t bytes_ = 0;            // the kept frames' bytes
  uint64_t appendedBytes_ = 0;  // the bytes of every frame ever appended
  uint64_t lastId_ = 0;
  size_t capacity_;

  std::mutex wakesMutex_;  // taken before `mutex_` when both are held
  std::vector<std::function<void()>> wakes_;
};

// Appends the changes of one sweep, in table order per peer: the peers timed out (disconnected),
// then those dropped (removed, with their last record). The caller holds the table lock for
// writing (and publishes after it).
void appendSweep(ChangeLog& log, const PeerTable& peers, const SweepOutcome& outcome);

}  // namespace velquor
