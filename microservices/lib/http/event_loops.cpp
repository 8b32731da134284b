#include "http/event_loops.h"

#include <boost/asio/ip/tcp.hpp>
#include <openssl/crypto.h>

#include <algorithm>
#include <thread>

namespace http {

EventLoops::EventLoops(size_t count, ThreadStarter startThread)
    : startThread_(std::move(startThread)) {
  if (count == 0) count = std::max(1u, std::thread::hardware_concurrency());
  for (size_t i = 0; i < count; ++i) {
    slots_.push_back(std::make_unique<Slot>());
    // A socket object makes the loop set up its reactor (its epoll and wake-up descriptors) now,
    // rather than with its first connection, which may come when descriptors have run out.
    boost::asio::ip::tcp::socket reactorNow(slots_.back()->loop.io);
  }
}

EventLoops::~EventLoops() { stop(); }

EventLoop& EventLoops::next() {
  const size_t count = slots_.size();
  size_t chosen = nextSlot_;
  auto better = [&](size_t candidate) {
    const EventLoop& a = slots_[candidate]->loop;
    const EventLoop& b = slots_[chosen]->loop;
    const bool aBusy = a.inHandler.load(std::memory_order_relaxed);
    const bool bBusy = b.inHandler.load(std::memory_order_relaxed);
    if (aBusy != bBusy) return !aBusy;
    return a.connections.load(std::memory_order_relaxed) <
           b.connections.load(std::memory_order_relaxed);
  };
  for (size_t step = 1; step < count; ++step) {
    const size_t candidate = (nextSlot_ + step) % count;
    if (better(candidate)) chosen = candidate;
  }
  nextSlot_ = (chosen + 1) % count;
  return slots_[chosen]->loop;
}

base::Status EventLoops::start(EventLoop& loop) {
  Slot* slot = nullptr;
  for (const auto& candidate : slots_) {
    if (&candidate->loop == &loop) slot = candidate.get();
  }
  std::lock_guard lock(mutex_);
  if (slot->started) return {};
  base::Status started = startThread_([this, slot] {
    slot->loop.io.run();
    // What OpenSSL keeps for this thread (the random generators of its TLS handshakes) goes now,
    // before the owner learns the loop has stopped, rather than whenever the thread ends.
    OPENSSL_thread_stop();
    // The last touch of this object: stop() may destroy it as soon as the count reaches zero.
    std::lock_guard lock(mutex_);
    --running_;
    left_.notify_all();
  });
  if (!started) return started;
  slot->started = true;
  ++running_;
  return {};
}

void EventLoops::stop() {
  std::unique_lock lock(mutex_);
  for (const auto& slot : slots_) slot->keepRunning.reset();
  left_.wait(lock, [&] { return running_ == 0; });
}

}  // namespace http
