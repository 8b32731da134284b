#pragma once
// TerminationSignals: delivery of interrupt (SIGINT) and termination (SIGTERM) requests to a
// waiting thread. Before subscribe() the signals keep their default action (the process ends);
// from subscribe() on they are recorded into a queue that holds at most one pending request, and
// a request that finds the queue full is dropped. Thread-safe; the signal handler only does
// async-signal-safe work.

namespace base {

class TerminationSignals {
 public:
  // Installs the handlers; calling it again changes nothing.
  static void subscribe();
  // Blocks until a request is pending, then takes it from the queue. Call subscribe() first.
  static void waitForFirst();
};

}  // namespace base
