/*
 * Drives ThrottledLog with a hand-moved clock and compares the lines captured from standard error,
 * so the outcome does not depend on real time.
 */
#include "base/throttled_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/testing/capture_stderr.h"

namespace base {
namespace {

// A clock that stands still until the test moves it.
class StepClock : public Clock {
 public:
  Instant now() const override {
    Instant instant;
    // Wall time and monotonic time come from one counter and so advance together.
    instant.seconds = 1765875600 + nanos_ / 1000000000;
    instant.nanos = static_cast<int32_t>(nanos_ % 1000000000);
    instant.monotonicNanos = nanos_;
    return instant;
  }
  void advance(std::chrono::nanoseconds by) { nanos_ += by.count(); }

 private:
  int64_t nanos_ = 0;
};

using base::testing::captureStderr;

// The messages of the captured lines, without their time stamps.
std::string messages(const std::string& lines) {
  std::string out;
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find('\n', start);
    // Drops the 20 bytes in front of each message and the newline after it; "|" marks where each
    // message ended. Every line must end in a newline for the loop to advance.
    out += lines.substr(start + 20, end - start - 20) + "|";
    start = end + 1;
  }
  return out;
}

TEST(ThrottledLog, WritesOneLinePerIntervalAndCountsWhatItHeldBack) {
  StepClock clock;
  ThrottledLog log(std::chrono::seconds(1), clock);
  std::string out = captureStderr([&] {
    log.report("refused 1");
    log.report("refused 2");
    clock.advance(std::chrono::milliseconds(999));
    // At 999 ms this is still held back, making two with "refused 2".
    log.report("refused 3");
    clock.advance(std::chrono::milliseconds(1));
    log.report("refused 4");  // a full interval after the first line
    log.report("refused 5");
    clock.advance(std::chrono::seconds(5));
    log.report("refused 6");
    clock.advance(std::chrono::seconds(5));
    // The count was reset when "refused 6" went out, so this line carries no suffix.
    log.report("refused 7");
  });
  EXPECT_EQ(messages(out),
            "refused 1|refused 4 (2 more since the last report)|"
            "refused 6 (1 more since the last report)|refused 7|");
}

}  // namespace
}  // namespace base
