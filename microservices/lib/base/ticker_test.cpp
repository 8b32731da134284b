#include "base/ticker.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "base/thread.h"

namespace base {
namespace {

using std::chrono::milliseconds;

TEST(Ticker, KeepsTheGridAndLetsOneOverdueTickThrough) {
  const Ticker::TimePoint start{};
  Ticker ticker(milliseconds(10), start);
  auto at = [&](int ms) { return start + milliseconds(ms); };

  // First tick one full period after the start, then on the grid.
  EXPECT_EQ(ticker.nextDelivery(at(0)), at(10));
  EXPECT_EQ(ticker.nextDelivery(at(11)), at(20));  // a little late run does not shift the grid
  // A run that took from 20 to 55 missed the ticks at 30, 40 and 50: one is delivered at once,
  // the others are dropped, and the next comes at 60.
  EXPECT_EQ(ticker.nextDelivery(at(55)), at(55));
  EXPECT_EQ(ticker.nextDelivery(at(56)), at(60));
  // Exactly on a grid point counts as due.
  EXPECT_EQ(ticker.nextDelivery(at(70)), at(70));
  EXPECT_EQ(ticker.nextDelivery(at(70)), at(80));
}

// The shape of every background loop: a ticker waited on with the thread's stop token.
TEST(TickerLoop, TicksAfterAFullPeriodWithSignalsBlockedAndStopsWhenAsked) {
  std::atomic<int> ticks{0};
  std::atomic<int64_t> firstTickAfterNanos{-1};
  std::atomic<bool> signalsBlocked{false};
  const auto start = std::chrono::steady_clock::now();
  std::jthread loop = startStoppableThreadWithoutSignals([&](std::stop_token stop) {
    Ticker ticker(milliseconds(5), start);
    while (ticker.wait(stop)) {
      if (ticks.fetch_add(1) == 0) {
        firstTickAfterNanos = (std::chrono::steady_clock::now() - start).count();
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        signalsBlocked = sigismember(&mask, SIGINT) && sigismember(&mask, SIGTERM);
      }
    }
  });
  for (const auto deadline = start + std::chrono::minutes(1);
       ticks < 3 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  loop.request_stop();
  loop.join();
  EXPECT_GE(ticks, 3);
  EXPECT_GE(firstTickAfterNanos, std::chrono::nanoseconds(milliseconds(5)).count());
  EXPECT_TRUE(signalsBlocked);
}

// A stop request wakes a wait for a tick that is far away.
TEST(TickerLoop, AStopWakesALongWait) {
  std::jthread loop = startStoppableThreadWithoutSignals([](std::stop_token stop) {
    Ticker ticker(std::chrono::hours(1));
    EXPECT_FALSE(ticker.wait(stop));
  });
  loop.request_stop();
}

}  // namespace
}  // namespace base
