#pragma once
// BlockingCalls: a small fixed set of threads for the blocking calls to Redis that requests make (a
// lookup that misses the cache, the readiness PING), so that an event loop hands such a call over
// and goes on serving its other connections instead of waiting through a round trip.
// Calls wait in a bounded queue and run in the order they were handed over; when the queue is
// full, tryRun() refuses and the caller makes the call itself, as it would without the pool (its
// loop then waits, but the answer is the same). The bound keeps a Redis that stopped answering from
// gathering an unbounded backlog of requests that all time out together.
// Thread-safe; destruction runs the calls still queued, then joins the threads.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velquor {

class BlockingCalls {
 public:
  static constexpr size_t kDefaultThreads = 4;
  static constexpr size_t kDefaultQueueLimit = 1024;

  explicit BlockingCalls(size_t threads = kDefaultThreads,
                         size_t queueLimit = kDefaultQueueLimit);
  ~BlockingCalls();
  BlockingCalls(const BlockingCalls&) = delete;
  BlockingCalls& operator=(const BlockingCalls&) = delete;

  // Queues `call` for a pool thread; false, without queueing it, when the queue is full. `call`
  // must not throw.
  bool tryRun(std::function<void()> call);

 private:
  void work();
  // Lets the threads run what is queued and joins them.
  void stop();

  const size_t queueLimit_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // last: they stop before the state above goes
};

}  // namespace velquor
