/*
 * Decides under the mutex whether a line is due, then formats and writes it after unlocking, so
 * reporters do not wait for each other's output.
 */
#include "base/throttled_log.h"

#include <string>

#include "base/log.h"

namespace base {

ThrottledLog::ThrottledLog(std::chrono::nanoseconds interval, const Clock& clock)
    : interval_(interval), clock_(clock) {}

void ThrottledLog::report(std::string_view message) {
  uint64_t heldBack = 0;
  {
    std::lock_guard lock(mutex_);
    Instant now = clock_.now();
    // The first report has no earlier time and goes out; a gap of exactly one interval does too.
    if (lastWritten_ && elapsedNanos(*lastWritten_, now) < interval_.count()) {
      ++heldBack_;
      return;
    }
    lastWritten_ = now;
    heldBack = heldBack_;
    heldBack_ = 0;
  }
  if (heldBack == 0) {
    logLine(message);
    return;
  }
  std::string line(message);
  line += " (" + std::to_string(heldBack) + " more since the last report)";
  logLine(line);
}

}  // namespace base
