/*
 * Runs each pass on its own thread until a stop request ends the ticker's wait.
 */
#include "jobs/periodic_loops.h"

#include "base/thread.h"
#include "base/ticker.h"

namespace velquor {

PeriodicLoops::~PeriodicLoops() { stop(); }

void PeriodicLoops::start(std::chrono::nanoseconds period, std::function<void()> pass) {
  loops_.push_back(base::startStoppableThreadWithoutSignals(
      [period, pass = std::move(pass)](std::stop_token stop) {
        base::Ticker ticker(period);
        while (ticker.wait(stop)) pass();
      }));
}

void PeriodicLoops::stop() {
  // All loops are asked before any is joined, so passes in progress finish side by side.
  for (std::jthread& loop : loops_) loop.request_stop();
  loops_.clear();  // joins each
}

}  // namespace velquor
