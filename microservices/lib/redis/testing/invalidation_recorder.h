#pragma once
// Test support: records what an invalidation listener reports, in order: each invalidated key,
// and "reset" for each reset. Thread-safe: the listener's thread records, the test reads.

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "redis/invalidation_listener.h"

namespace redis::testing {

class InvalidationRecorder {
 public:
  using Events = std::vector<std::string>;

  InvalidationCallbacks callbacks() {
    return {[this](const std::vector<std::string>& keys) {
              std::lock_guard lock(mutex_);
              events_.insert(events_.end(), keys.begin(), keys.end());
            },
            [this] {
              std::lock_guard lock(mutex_);
              events_.push_back("reset");
            }};
  }
  // What was recorded since the last take.
  Events take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  size_t count(std::string_view event) {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count(events_.begin(), events_.end(), event));
  }

 private:
  std::mutex mutex_;
  Events events_;
};

}  // namespace redis::testing
