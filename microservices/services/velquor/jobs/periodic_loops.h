#pragma once
// PeriodicLoops: the service's background loops, each on a thread of its own, running one pass per
// tick of a fixed grid (base::Ticker: the first pass one full period after the start, at most one
// overdue tick kept). Stopping wakes every loop, lets a pass in progress finish and joins them.
// Not thread-safe: one owner starts and stops the loops.

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace velquor {

class PeriodicLoops {
 public:
  PeriodicLoops() = default;
  // Stops the loops.
  ~PeriodicLoops();
  PeriodicLoops(const PeriodicLoops&) = delete;
  PeriodicLoops& operator=(const PeriodicLoops&) = delete;

  // Starts a loop running `pass` every `period`; throws std::system_error when no thread starts.
  void start(std::chrono::nanoseconds period, std::function<void()> pass);

  // Stops and joins every loop started so far.
  void stop();

 private:
  std::vector<std::jthread> loops_;
};

}  // namespace velquor
