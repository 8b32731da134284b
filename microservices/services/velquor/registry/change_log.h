#pragma once
// ChangeLog: the table's recent changes, numbered, for the change stream. Writers append while they
// hold the table lock for writing, so the numbers follow the order in which the table changed, and
// publish once they have released it, which wakes the watchers. Each change is kept as its frame in
// the stream's wire form (given by the stream, see api/event_frame.h): a head made for it, the
// record's JSON as the table holds it (shared with the table, not copied) and a tail shared by
// all, made once and shared by every watcher. The log keeps the last `capacity` changes in a
// ring, and no more than 256 MiB of frames (records of up to 1 MiB each could otherwise hold
// gigabytes): the oldest leave first; a watcher that needs an older one has fallen behind.
// Watchers write these very pieces (shared, reference counted), never copies of them.
// Thread-safe: a small lock of its own guards the ring, never held while anything is written to a
// socket; appending and publishing never wait for a watcher.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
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

  // Registers `wake`, called by each publish() until unsubscribe(key) returns; returns its key.
  // A wake must not block: it is called from the publishing thread.
  uint64_t subscribe(std::function<void()> wake);
  void unsubscribe(uint64_t key);

  // Calls every subscriber's wake. Appenders call it once they have released the table lock.
  void publish() const;

 private:
  const ChangeFormat format_;
  mutable std::mutex mutex_;
  // Drops the oldest frames while more than `capacity_` are kept or their bytes pass kMaxBytes
  // (the newest always stays).
  void trimLocked();

  struct Entry {
    ChangeFrame frame;
    uint64_t end;  // the bytes of every frame appended so far, this one included
  };
  std::deque<Entry> frames_;  // the frames of the last frames_.size() changes up to lastId_
  size_t bytes_ = 0;          // the kept frames' bytes
  uint64_t appendedBytes_ = 0;  // the bytes of every frame ever appended
  uint64_t lastId_ = 0;
  size_t capacity_;

  mutable std::mutex subscribersMutex_;  // never held with `mutex_`
  std::map<uint64_t, std::function<void()>> subscribers_;
  uint64_t nextKey_ = 0;
};

// Appends the changes of one sweep, in table order per peer: the peers timed out (disconnected),
// then those dropped (removed, with their last record). The caller holds the table lock for
// writing (and publishes after it).
void appendSweep(ChangeLog& log, const PeerTable& peers, const SweepOutcome& outcome);

}  // namespace velquor
