#include "base/ticker.h"

#include <thread>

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

void Ticker::wait() {
  std::this_thread::sleep_until(nextDelivery(std::chrono::steady_clock::now()));
}

}  // namespace base
