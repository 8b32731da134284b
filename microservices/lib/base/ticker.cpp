#include "base/ticker.h"

#include <condition_variable>
#include <mutex>

namespace base {

Ticker::Ticker(std::chrono::nanoseconds period, TimePoint start) : period_(period), start_(start) {
  if (period_.count() <= 0) period_ = std::chrono::nanoseconds(1);
}

Ticker::TimePoint Ticker::nextDelivery(TimePoint now) {
  TimePoint due = start_ + nextIndex_ * period_;
  if (now < due) {
    ++nextIndex_;
    return due;
  }
  // Overdue: the first missed tick is delivered now; the others that fell due meanwhile are
  // dropped, and the next one is the first grid point after now.
  nextIndex_ = (now - start_) / period_ + 1;
  return now;
}

bool Ticker::wait(std::stop_token stop) {
  const TimePoint due = nextDelivery(std::chrono::steady_clock::now());
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_until(lock, stop, due, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace base
