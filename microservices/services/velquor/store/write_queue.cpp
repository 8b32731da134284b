#include "store/write_queue.h"

#include <algorithm>

namespace velquor {
namespace {

// Accepted writes remembered for a replay at the most; the oldest are forgotten first.
constexpr size_t kRecentLimit = 100'000;

}  // namespace

uint64_t WriteQueue::push(std::string key, std::shared_ptr<const std::string> value,
                          TimePoint now) {
  const uint64_t seq = ++lastSeq_;
  latest_[key] = seq;
  failed_.erase(key);
  fresh_.push_back(StoreWrite{seq, std::move(key), std::move(value), now});
  return seq;
}

std::vector<StoreWrite> WriteQueue::takeFresh(size_t limit, uint64_t& through) {
  std::vector<StoreWrite> taken;
  while (!fresh_.empty() && taken.size() < limit) {
    StoreWrite& next = fresh_.front();
    through = next.seq;
    if (isLatest(next)) taken.push_back(std::move(next));
    fresh_.pop_front();
  }
  return taken;
}

std::vector<StoreWrite> WriteQueue::takeRetries(TimePoint now, std::chrono::nanoseconds maxAge) {
  std::vector<StoreWrite> taken;
  taken.reserve(failed_.size());
  for (auto& [key, write] : failed_) {
    if (now - write.queuedAt > maxAge) {
      latest_.erase(key);
    } else {
      taken.push_back(std::move(write));
    }
  }
  failed_.clear();
  std::sort(taken.begin(), taken.end(),
            [](const StoreWrite& a, const StoreWrite& b) { return a.seq < b.seq; });
  return taken;
}

void WriteQueue::accepted(const StoreWrite& write, TimePoint now) {
  if (!isLatest(write)) return;
  latest_.erase(write.key);
  recent_.insert_or_assign(write.key, Accepted{write, now});
  recentOrder_.emplace_back(write.key, write.seq);
  while (recentOrder_.size() > kRecentLimit) {
    auto& [key, seq] = recentOrder_.front();
    if (auto it = recent_.find(key); it != recent_.end() && it->second.write.seq == seq) recent_.erase(it);
    recentOrder_.pop_front();
  }
}

size_t WriteQueue::replayAccepted(TimePoint now, std::chrono::nanoseconds window) {
  std::vector<StoreWrite> replay;
  std::deque<std::pair<std::string, uint64_t>> kept;
  for (auto& [key, seq] : recentOrder_) {
    auto it = recent_.find(key);
    if (it == recent_.end() || it->second.write.seq != seq) continue;  // superseded or forgotten
    if (now - it->second.at > window) {
      recent_.erase(it);
      continue;
    }
    if (!pending(key)) replay.push_back(it->second.write);
    kept.emplace_back(key, seq);
  }
  recentOrder_ = std::move(kept);
  for (StoreWrite& write : replay) push(std::move(write.key), std::move(write.value), now);
  return replay.size();
}

void WriteQueue::failed(StoreWrite write) {
  if (!isLatest(write)) return;  // a newer write for the key is on its way
  std::string key = write.key;
  failed_.insert_or_assign(std::move(key), std::move(write));
}

bool WriteQueue::pending(std::string_view key) const {
  return latest_.find(key) != latest_.end();
}

bool WriteQueue::isLatest(const StoreWrite& write) const {
  auto latest = latest_.find(write.key);
  return latest != latest_.end() && latest->second == write.seq;
}

}  // namespace velquor
