/*
 * Passes the bytes of streamed answers from producer threads to the connection's loop, and shares
 * that loop's time among its streams. Producers queue references and poke the loop; the loop asks
 * takeDue() whether to run the step, peek() what to write, and reports to taken() what went out,
 * until over() is true and end() drops the rest. One mutex guards the state of a sink, while
 * StreamTurns has none and belongs to a single thread.
 */
#include "http/stream.h"

#include <algorithm>

namespace http {

StreamSink::StreamSink(std::function<void()> poke) : poke_(std::move(poke)) {}

bool StreamSink::send(std::span<const SharedText> pieces) {
  std::lock_guard lock(mutex_);
  if (ended_ || closed_ || finished_) return false;
  const bool wasEmpty = unsent_ == 0;
  for (const SharedText& piece : pieces) {
    if (!piece || piece->empty()) continue;
    Queued& queued = queue_.emplace_back(Queued{piece, {}, *piece});
    // The span points at the entry's own text, so it can be set only once the entry is in the
    // queue; keeper holds the string which that text views.
    queued.pieces = std::span(&queued.text, 1);  // deque entries stay where they are
    unsent_ += piece->size();
  }
  if (wasEmpty && unsent_ != 0) pokeLocked();
  return true;
}

bool StreamSink::send(SharedPieces run) {
  std::lock_guard lock(mutex_);
  if (ended_ || closed_ || finished_) return false;
  if (run.bytes == 0) return true;
  const bool wasEmpty = unsent_ == 0;
  queue_.push_back(Queued{std::move(run.keeper), run.pieces, {}});
  unsent_ += run.bytes;
  if (wasEmpty) pokeLocked();
  return true;
}

uint64_t StreamSink::unsent() const {
  std::lock_guard lock(mutex_);
  return unsent_;
}

StreamSink::Clock::time_point StreamSink::lastTaken() const {
  std::lock_guard lock(mutex_);
  return lastTaken_;
}

bool StreamSink::open() const {
  std::lock_guard lock(mutex_);
  return !ended_ && !closed_ && !finished_;
}

void StreamSink::pokeLocked() {
  if (poked_ || ended_) return;
  // Stays set until takeDue() clears it, so many calls give one poke. As poke_ runs with mutex_
  // held, it must not call back into the sink.
  poked_ = true;
  poke_();
}

void StreamSink::wake() {
  std::lock_guard lock(mutex_);
  stepDue_ = true;
  pokeLocked();
}

void StreamSink::wakeAt(Clock::time_point when) {
  std::lock_guard lock(mutex_);
  if (ended_ || when >= dueAt_) return;
  dueAt_ = when;
  pokeLocked();
}

void StreamSink::finish() {
  std::lock_guard lock(mutex_);
  if (ended_ || finished_) return;
  finished_ = true;
  pokeLocked();
}

void StreamSink::close() {
  std::lock_guard lock(mutex_);
  if (ended_ || closed_) return;
  closed_ = true;  // the connection drops the queue on its loop, where it may be writing from it
  pokeLocked();
}

void StreamSink::peek(Batch& batch) const {
  std::lock_guard lock(mutex_);
  batch.count = 0;
  for (size_t i = 0; i < queue_.size() && batch.count < Batch::kMaxPieces; ++i) {
    const std::span<const std::string_view> pieces = queue_[i].pieces;
    for (size_t j = i == 0 ? piece_ : 0; j < pieces.size() && batch.count < Batch::kMaxPieces;
         ++j) {
      std::string_view piece = pieces[j];
      if (i == 0 && j == piece_) piece.remove_prefix(offset_);
      if (!piece.empty()) batch.pieces[batch.count++] = piece;
    }
  }
}

// Advances through the queue by bytes: with texts of 5 and 4 bytes queued, taken(7) pops the first
// and leaves offset_ at 2 in the second. Used-up entries are popped even once bytes reaches 0, so
// an empty queue means that everything went out.
void StreamSink::taken(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  if (bytes == 0) return;
  lastTaken_ = Clock::now();
  unsent_ -= std::min(bytes, unsent_);
  while (!queue_.empty()) {
    const std::span<const std::string_view> pieces = queue_.front().pieces;
    if (piece_ == pieces.size()) {
      queue_.pop_front();
      piece_ = 0;
      continue;
    }
    const size_t step = std::min<uint64_t>(bytes, pieces[piece_].size() - offset_);
    offset_ += step;
    bytes -= step;
    if (offset_ < pieces[piece_].size()) break;
    ++piece_;
    offset_ = 0;
  }
  // Everything queued went out: the step may queue more.
  if (queue_.empty()) stepDue_ = true;
}

bool StreamSink::takeDue(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Cleared even when nothing is due, or later pokes would be swallowed.
  poked_ = false;
  if (!stepDue_ && now < dueAt_) return false;
  stepDue_ = false;
  dueAt_ = Clock::time_point::max();
  return !ended_ && !closed_ && !finished_;
}

StreamSink::Clock::time_point StreamSink::dueAt() const {
  std::lock_guard lock(mutex_);
  return stepDue_ ? Clock::time_point::min() : dueAt_;
}

bool StreamSink::over() const {
  std::lock_guard lock(mutex_);
  return ended_ || closed_ || (finished_ && queue_.empty());
}

void StreamSink::end() {
  std::lock_guard lock(mutex_);
  // From here on send() refuses and pokeLocked() no longer calls poke_.
  ended_ = true;
  queue_.clear();
  piece_ = offset_ = 0;
  unsent_ = 0;
}

StreamTurns& StreamTurns::ofThisThread() {
  thread_local StreamTurns turns;
  return turns;
}

bool StreamTurns::take(std::function<void()> handOver) {
  if (!taken_) {
    taken_ = true;
    return true;
  }
  waiting_.push_back(std::move(handOver));
  return false;
}

void StreamTurns::release() {
  if (waiting_.empty()) {
    taken_ = false;
    return;
  }
  // Moved out of the queue before the call, since next() may itself reach take() or release() and
  // change waiting_.
  const std::function<void()> next = std::move(waiting_.front());
  waiting_.pop_front();
  next();  // the turn stays taken, now the next waiter's
}

}  // namespace http
