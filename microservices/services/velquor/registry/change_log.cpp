/*
 * Keeps a bounded, numbered sequence of table changes in blocks and serves it to watchers as
 * shared frames or as runs of pieces. append() formats a change, stores it and trims the oldest;
 * the readers first check their position with holdsAfterLocked(), then find its block with
 * slotLocked(). Waiting watchers sit in wakes_ under a second lock, and publish() has to follow
 * the appends because append() itself calls no wake.
 */
#include "registry/change_log.h"

#include <algorithm>
#include <unordered_map>

#include "registry/table_rules.h"

namespace velquor {

namespace {

// A block holds this many frames at most, and takes no more once its frames hold kBlockBytes: a
// block leaves the ring whole, so that what it keeps beyond the ring's bounds stays small.
constexpr size_t kBlockFrames = 256;
constexpr size_t kBlockBytes = size_t{1} << 20;

}  // namespace

ChangeLog::Block::Block(uint64_t firstId) : firstId(firstId) {
  frames.reserve(kBlockFrames);
  // Runs handed out are spans into this vector. A reallocation would leave them dangling, so the
  // room for a full block is reserved up front.
  pieces.reserve(3 * kBlockFrames);
  ends.reserve(kBlockFrames);
}

ChangeLog::ChangeLog(ChangeFormat format, size_t capacity)
    : format_(std::move(format)), capacity_(std::max<size_t>(capacity, 1)) {}

void ChangeLog::setCapacity(size_t capacity) {
  std::lock_guard lock(mutex_);
  capacity_ = std::max<size_t>(capacity, 1);
  trimLocked();
}

// Blocks can close early on their byte bound, so the block is searched for, not computed from the
// id. With blocks starting at 1, 257 and 400, id 300 lies in the second, slot 43. The id must be a
// kept one: for one before the first block, std::prev would step before begin().
ChangeLog::Slot ChangeLog::slotLocked(uint64_t id) const {
  const auto after = std::upper_bound(
      blocks_.begin(), blocks_.end(), id,
      [](uint64_t wanted, const std::shared_ptr<Block>& block) { return wanted < block->firstId; });
  const std::shared_ptr<Block>& block = *std::prev(after);
  return {block, static_cast<size_t>(id - block->firstId)};
}

void ChangeLog::trimLocked() {
  while (lastId_ >= firstKept_ &&
         (lastId_ - firstKept_ + 1 > capacity_ || (bytes_ > kMaxBytes && lastId_ > firstKept_))) {
    const auto [block, slot] = slotLocked(firstKept_);
    bytes_ -= block->frames[slot].size();
    ++firstKept_;
    if (slot + 1 == block->frames.size() && firstKept_ <= lastId_) {
      // The count cannot rise from one here, because new references are taken in runsAfter() under
      // this same lock. clear() keeps the vectors' capacity, which is what makes the emptied block
      // worth reusing.
      if (block.use_count() == 1) {  // no watcher holds a run of it
        block->frames.clear();
        block->pieces.clear();
        block->ends.clear();
        block->bytes = 0;
        spare_ = std::move(blocks_.front());
      }
      blocks_.pop_front();
    }
  }
}

uint64_t ChangeLog::append(ChangeKind kind, const Encoding& record) {
  // The frame is made before the ring's lock is taken, so that watchers reading never wait for it.
  const uint64_t id = lastId() + 1;
  // The number stays free until lastId_ is stored below because the caller's table lock admits one
  // appender at a time.
  ChangeFrame frame = format_(kind, id, record);
  const size_t size = frame.size();
  std::lock_guard lock(mutex_);
  if (blocks_.empty() || blocks_.back()->frames.size() == kBlockFrames ||
      blocks_.back()->bytes >= kBlockBytes) {
    if (spare_) {
      spare_->firstId = id;
      blocks_.push_back(std::move(spare_));
    } else {
      blocks_.push_back(std::make_shared<Block>(id));
    }
  }
  Block& block = *blocks_.back();
  // The views point into strings owned through the frame's shared pointers, so moving the frame on
  // the next line leaves them valid.
  block.pieces.insert(block.pieces.end(), {*frame.head, *frame.record, *frame.tail});
  block.frames.push_back(std::move(frame));
  appendedBytes_ += size;
  block.ends.push_back(appendedBytes_);
  block.bytes += size;
  bytes_ += size;
  lastId_ = id;
  trimLocked();
  return id;
}

uint64_t ChangeLog::lastId() const {
  std::lock_guard lock(mutex_);
  return lastId_;
}

bool ChangeLog::holdsAfterLocked(uint64_t after) const {
  // Being fully caught up (after == lastId_) counts as held. Testing that bound first also keeps
  // after + 1 from wrapping.
  return after <= lastId_ && after + 1 >= firstKept_;
}

bool ChangeLog::holdsAfter(uint64_t after) const {
  std::lock_guard lock(mutex_);
  return holdsAfterLocked(after);
}

std::optional<uint64_t> ChangeLog::bytesAfter(uint64_t after) const {
  std::lock_guard lock(mutex_);
  if (!holdsAfterLocked(after)) return std::nullopt;
  if (after == lastId_) return 0;
  const auto [block, slot] = slotLocked(after + 1);
  // ends[slot] less the frame's own size is the running total before that frame. For frames of 10,
  // 20 and 30 bytes, after 1 gives 60 - (30 - 20) = 50.
  return appendedBytes_ - (block->ends[slot] - block->frames[slot].size());
}

std::optional<uint64_t> ChangeLog::copyAfter(uint64_t after, size_t limit,
                                             std::vector<ChangeFrame>& frames,
                                             size_t byteLimit) const {
  std::lock_guard lock(mutex_);
  if (!holdsAfterLocked(after)) return std::nullopt;
  size_t taken = 0;
  size_t bytes = 0;
  for (uint64_t id = after + 1; id <= lastId_; ++id) {
    if (taken == limit || (taken > 0 && bytes >= byteLimit)) break;
    const auto [block, slot] = slotLocked(id);
    frames.push_back(block->frames[slot]);
    bytes += block->frames[slot].size();
    ++taken;
  }
  return after + taken;
}

std::optional<uint64_t> ChangeLog::runsAfter(uint64_t after, size_t byteLimit,
                                             std::vector<FrameRun>& runs) const {
  std::lock_guard lock(mutex_);
  if (!holdsAfterLocked(after)) return std::nullopt;
  uint64_t next = after + 1;
  size_t bytes = 0;
  while (next <= lastId_ && (next == after + 1 || bytes < byteLimit)) {
    const auto [block, first] = slotLocked(next);
    const uint64_t startBytes = block->ends[first] - block->frames[first].size();
    size_t end = first;  // one past the last slot taken
    // Takes slots while the run's bytes so far are under what is left of the limit. With 100-byte
    // frames and 250 bytes left it stops after three, at 300. The subtraction cannot wrap: past
    // the first run, the outer loop requires bytes < byteLimit.
    while (end < block->frames.size() &&
           (end == first || block->ends[end - 1] - startBytes < byteLimit - bytes)) {
      ++end;
    }
    const uint64_t runBytes = block->ends[end - 1] - startBytes;
    runs.push_back(FrameRun{block, std::span(block->pieces).subspan(3 * first, 3 * (end - first)),
                            runBytes});
    bytes += runBytes;
    next += end - first;
  }
  return next - 1;
}

void ChangeLog::wakeAfter(uint64_t after, std::function<void()> wake) {
  {
    std::lock_guard lock(wakesMutex_);
    // Checked under the wakes' lock: a change appended after this look is published after it, and
    // that publish finds the wake queued.
    if (lastId() <= after) {
      wakes_.push_back(std::move(wake));
      return;
    }
  }
  // Called with wakesMutex_ released, so the wake may itself call wakeAfter() without deadlock.
  wake();
}

void ChangeLog::publish() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(wakesMutex_);
    // Taking the whole list first means a wake that registers again during the calls below waits
    // for the next publish.
    due.swap(wakes_);
  }
  for (const auto& wake : due) wake();
}

void appendSweep(ChangeLog& log, const PeerTable& peers, const SweepOutcome& outcome) {
  std::unordered_map<std::string_view, const Encoding*> dropped;
  for (size_t i = 0; i < outcome.removed.size(); ++i) {
    dropped.emplace(outcome.removed[i], &outcome.removedRecords[i]);
  }
  for (const std::string& id : outcome.timedOut) {
    auto held = peers.find(id);
    // A peer can time out and be dropped in the same sweep; it is then gone from the table and its
    // last record comes from the outcome. An id found in neither place makes at() throw.
    log.append(ChangeKind::disconnected, held != peers.end() ? held->second.json : *dropped.at(id));
  }
  for (size_t i = 0; i < outcome.removed.size(); ++i) {
    log.append(ChangeKind::removed, outcome.removedRecords[i]);
  }
}

}  // namespace velquor
