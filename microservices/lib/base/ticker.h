#pragma once
// Ticker: a fixed grid of ticks for background loops. Tick k falls due at start + k·period, so the
// first tick comes one full period after start. A tick that falls due while the loop is busy waits
// (at most one: the next wait returns at once) and every further tick missed meanwhile is dropped;
// the grid itself never shifts. Not thread-safe: one loop owns one ticker.

#include <chrono>
#include <stop_token>

namespace base {

class Ticker {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  Ticker(std::chrono::nanoseconds period, TimePoint start = std::chrono::steady_clock::now());

  // Blocks until the next tick is due (returns at once when one is overdue) and returns true, or
  // returns false as soon as `stop` is requested.
  bool wait(std::stop_token stop);

  // The grid logic of wait(), apart from sleeping: given the current time, the moment at which the
  // next tick is delivered (`now` itself when one is overdue); advances past the delivered tick.
  TimePoint nextDelivery(TimePoint now);

 private:
  std::chrono::nanoseconds period_;
  TimePoint start_;
  int64_t nextIndex_ = 1;  // grid index of the next tick not yet delivered or dropped
};

}  // namespace base
