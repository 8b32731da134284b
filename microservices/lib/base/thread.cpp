#include "base/thread.h"

#include <pthread.h>
#include <signal.h>

#include <exception>
#include <utility>

#include "base/ticker.h"

namespace base {

std::thread startThreadWithoutSignals(std::function<void()> fn) {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  // The new thread inherits the mask in force while it is created; the caller's mask is restored
  // whether or not the thread starts.
  struct RestoreMask {
    const sigset_t& mask;
    ~RestoreMask() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{previous};
  return std::thread(std::move(fn));
}

Status startDetachedThreadWithoutSignals(std::function<void()> fn) {
  try {
    startThreadWithoutSignals(std::move(fn)).detach();
    return {};
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

std::thread startLoop(std::chrono::nanoseconds period, std::function<void()> tick) {
  Ticker ticker(period);
  return startThreadWithoutSignals([ticker, tick = std::move(tick)]() mutable {
    for (;;) {
      ticker.wait();
      tick();
    }
  });
}

}  // namespace base
