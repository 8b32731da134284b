#pragma once
// Threads that never act on termination requests: SIGINT and SIGTERM are blocked in them from the
// start, so those signals always reach the thread that waits for them (see TerminationSignals).
// Used for background loops and for the HTTP server's threads. Thread-safe.

#include <chrono>
#include <functional>
#include <thread>

#include "base/result.h"

namespace base {

// Starts a thread running `fn` with SIGINT and SIGTERM blocked. Throws std::system_error when the
// system cannot start another thread.
std::thread startThreadWithoutSignals(std::function<void()> fn);

// Starts a detached thread running `fn` with SIGINT and SIGTERM blocked. When the thread cannot
// start (thread or memory limits), returns the reason and `fn` never runs.
Status startDetachedThreadWithoutSignals(std::function<void()> fn);

// Starts a thread (signals blocked) that forever waits for the next tick of a Ticker with
// `period`, then runs `tick`. The first run comes one full period after the start.
std::thread startLoop(std::chrono::nanoseconds period, std::function<void()> tick);

}  // namespace base
