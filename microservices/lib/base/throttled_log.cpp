#include "base/throttled_log.h"

#include <string>

#include "base/log.h"

namespace base {

ThrottledLog::ThrottledLog(std::chrono::nanoseconds interval) : interval_(interval) {}

void ThrottledLog::log(std::string_view message) {
  uint64_t held = 0;
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (any_ && now - last_ < interval_) {
      ++held_;
      return;
    }
    any_ = true;
    last_ = now;
    held = held_;
    held_ = 0;
  }
  if (held == 0) return logLine(message);
  std::string line(message);
  line.append(" (");
  line.append(std::to_string(held));
  line.append(held == 1 ? " similar line held back)" : " similar lines held back)");
  logLine(line);
}

}  // namespace base
