#pragma once
// Threads that never act on termination requests: SIGINT and SIGTERM are blocked in them from the
// start, so those signals always reach the thread that waits for them (see TerminationSignals).
// Used for background loops and for the HTTP server's threads. Thread-safe. A failed thread start
// throws std::system_error, as std::thread does.

#include <functional>
#include <stop_token>
#include <thread>

#include "base/result.h"

namespace base {

// Starts a thread running `fn` with SIGINT and SIGTERM blocked. Throws std::system_error when no
// thread can be started (the caller's signal mask is left as it was).
std::thread startThreadWithoutSignals(std::function<void()> fn);

// Starts a detached thread running `fn` with SIGINT and SIGTERM blocked. When the thread cannot
// start (thread or memory limits), returns the reason and `fn` never runs.
Status startDetachedThreadWithoutSignals(std::function<void()> fn);

// Starts a stoppable thread running `fn` with SIGINT and SIGTERM blocked; destroying the returned
// std::jthread requests the stop and waits for `fn` to return.
std::jthread startStoppableThreadWithoutSignals(std::function<void(std::stop_token)> fn);

}  // namespace base
