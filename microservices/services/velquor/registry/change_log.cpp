#include "registry/change_log.h"

#include <algorithm>
#include <unordered_map>

#include "registry/table_rules.h"

namespace velquor {

ChangeLog::ChangeLog(ChangeFormat format, size_t capacity)
    : format_(std::move(format)), capacity_(std::max<size_t>(capacity, 1)) {}

void ChangeLog::setCapacity(size_t capacity) {
  std::lock_guard lock(mutex_);
  capacity_ = std::max<size_t>(capacity, 1);
  trimLocked();
}

void ChangeLog::trimLocked() {
  while (frames_.size() > capacity_ || (bytes_ > kMaxBytes && frames_.size() > 1)) {
    bytes_ -= frames_.front().frame.size();
    frames_.pop_front();
  }
}

uint64_t ChangeLog::append(ChangeKind kind, const Encoding& record) {
  // The frame is made before the ring's lock is taken, so that watchers copying never wait for it.
  const uint64_t id = lastId() + 1;
  ChangeFrame frame = format_(kind, id, record);
  std::lock_guard lock(mutex_);
  bytes_ += frame.size();
  appendedBytes_ += frame.size();
  frames_.push_back(Entry{std::move(frame), appendedBytes_});
  trimLocked();
  lastId_ = id;
  return id;
}

uint64_t ChangeLog::lastId() const {
  std::lock_guard lock(mutex_);
  return lastId_;
}

bool ChangeLog::holdsAfter(uint64_t after) const {
  std::lock_guard lock(mutex_);
  return after <= lastId_ && lastId_ - after <= frames_.size();
}

std::optional<uint64_t> ChangeLog::bytesAfter(uint64_t after) const {
  std::lock_guard lock(mutex_);
  if (after > lastId_ || lastId_ - after > frames_.size()) return std::nullopt;
  if (after == lastId_) return 0;
  const Entry& next = frames_[frames_.size() - static_cast<size_t>(lastId_ - after)];
  return appendedBytes_ - (next.end - next.frame.size());
}

std::optional<uint64_t> ChangeLog::copyAfter(uint64_t after, size_t limit,
                                             std::vector<ChangeFrame>& frames,
                                             size_t byteLimit) const {
  std::lock_guard lock(mutex_);
  if (after > lastId_ || lastId_ - after > frames_.size()) return std::nullopt;
  const size_t available = static_cast<size_t>(lastId_ - after);
  size_t taken = 0;
  size_t bytes = 0;
  for (size_t i = frames_.size() - available; i < frames_.size(); ++i) {
    if (taken == limit || (taken > 0 && bytes >= byteLimit)) break;
    frames.push_back(frames_[i].frame);
    bytes += frames_[i].frame.size();
    ++taken;
  }
  return after + taken;
}

uint64_t ChangeLog::subscribe(std::function<void()> wake) {
  std::lock_guard lock(subscribersMutex_);
  subscribers_.emplace(++nextKey_, std::move(wake));
  return nextKey_;
}

void ChangeLog::unsubscribe(uint64_t key) {
  std::lock_guard lock(subscribersMutex_);
  subscribers_.erase(key);
}

void ChangeLog::publish() const {
  std::lock_guard lock(subscribersMutex_);
  for (const auto& [key, wake] : subscribers_) wake();
}

void appendSweep(ChangeLog& log, const PeerTable& peers, const SweepOutcome& outcome) {
  std::unordered_map<std::string_view, const Encoding*> dropped;
  for (size_t i = 0; i < outcome.removed.size(); ++i) {
    dropped.emplace(outcome.removed[i], &outcome.removedRecords[i]);
  }
  for (const std::string& id : outcome.timedOut) {
    auto held = peers.find(id);
    log.append(ChangeKind::disconnected, held != peers.end() ? held->second.json : *dropped.at(id));
  }
  for (size_t i = 0; i < outcome.removed.size(); ++i) {
    log.append(ChangeKind::removed, outcome.removedRecords[i]);
  }
}

}  // namespace velquor
