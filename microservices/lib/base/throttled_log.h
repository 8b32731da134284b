#pragma once
// ThrottledLog: the log line of a failure that can repeat many times a second (a refused
// connection, a thread that cannot start). At most one line per interval (one second by default)
// goes out; the occurrences held back in between are counted and the count is added to the next
// line that goes out, so that the log shows how often the failure happened without flooding.
// Thread-safe: any thread may report at any time.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/clock.h"

namespace base {

class ThrottledLog {
 public:
  explicit ThrottledLog(std::chrono::nanoseconds interval = std::chrono::seconds(1),
                        const Clock& clock = systemClock());

  // Counts one occurrence and writes `message` as a log line unless a line went out less than the
  // interval ago.
  void report(std::string_view message);

 private:
  const std::chrono::nanoseconds interval_;
  const Clock& clock_;
  std::mutex mutex_;
  std::optional<Instant> lastWritten_;
  uint64_t heldBack_ = 0;
};

}  // namespace base
