/*
 * Runs handed-over calls on worker threads that share one queue and one stop flag, both guarded by
 * mutex_. tryRun() wakes one worker for the call it queues. stop() wakes them all, and they empty
 * the queue before they exit.
 */
#include "store/blocking_calls.h"

#include "base/thread.h"

namespace velquor {

BlockingCalls::BlockingCalls(size_t threads, size_t queueLimit) : queueLimit_(queueLimit) {
  try {
    threads_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) {
      threads_.push_back(base::startThreadWithoutSignals([this] { work(); }));
    }
  } catch (...) {
    // A constructor that throws gets no destructor call, and destroying a joinable std::thread
    // ends the process.
    stop();  // the threads started so far
    throw;
  }
}

BlockingCalls::~BlockingCalls() { stop(); }

void BlockingCalls::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool BlockingCalls::tryRun(std::function<void()> call) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= queueLimit_) return false;
    queue_.push_back(std::move(call));
  }
  ready_.notify_one();
  return true;
}

void BlockingCalls::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left to run
    std::function<void()> call = std::move(queue_.front());
    queue_.pop_front();
    // Unlocked during the call, so that other workers and tryRun() can reach the queue meanwhile.
    lock.unlock();
    call();
    lock.lock();
  }
}

}  // namespace velquor
