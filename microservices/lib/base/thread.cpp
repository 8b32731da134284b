#include "base/thread.h"

#include <pthread.h>
#include <signal.h>

#include <exception>
#include <utility>

namespace base {
namespace {

// Runs `start` with SIGINT and SIGTERM blocked in the calling thread, so that the thread it creates
// inherits that mask; the caller's mask is restored even when the start throws.
template <class Start>
auto withSignalsBlocked(Start start) {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  struct Restore {
    sigset_t mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{previous};
  return start();
}

}  // namespace

std::thread startThreadWithoutSignals(std::function<void()> fn) {
  return withSignalsBlocked([&] { return std::thread(std::move(fn)); });
}

Status startDetachedThreadWithoutSignals(std::function<void()> fn) {
  try {
    startThreadWithoutSignals(std::move(fn)).detach();
    return {};
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

std::jthread startStoppableThreadWithoutSignals(std::function<void(std::stop_token)> fn) {
  return withSignalsBlocked([&] { return std::jthread(std::move(fn)); });
}

}  // namespace base
