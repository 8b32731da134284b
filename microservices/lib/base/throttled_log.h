#pragma once
// ThrottledLog: one kind of recurring failure logged at most once per interval (a second unless
// told otherwise). Lines that fall inside the interval are not written; the next line that goes
// out says how many were held back, so that a burst shows as one line and a count. Thread-safe.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace base {

class ThrottledLog {
 public:
  explicit ThrottledLog(std::chrono::nanoseconds interval = std::chrono::seconds(1));

  // Writes `message` as a log line unless a line went out less than an interval ago.
  void log(std::string_view message);

 private:
  const std::chrono::nanoseconds interval_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_{};
  bool any_ = false;
  uint64_t held_ = 0;
};

}  // namespace base
