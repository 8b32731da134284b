#include "base/termination_signals.h"

#include <signal.h>

#include <mutex>

#include "base/signal_pipe.h"

namespace base {
namespace {

// The handler posts one byte per request; waitForFirst waits for one and then drains them all, so
// that requests that arrived while one was pending count as one.
SignalPipe requests;

void onSignal(int) { requests.post(); }

}  // namespace

void TerminationSignals::subscribe() {
  static std::once_flag once;
  std::call_once(once, [] {
    requests.open("the signal pipe");
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  });
}

void TerminationSignals::waitForFirst() {
  requests.wait();
  requests.drain();
}

}  // namespace base
