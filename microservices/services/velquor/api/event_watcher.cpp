#include "api/event_watcher.h"

#include <algorithm>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/throttled_log.h"

namespace velquor {
namespace {

// Frames taken from the log in one batch at most.
constexpr size_t kBatchFrames = 512;
// Bytes of frames taken in one batch at most (a single larger frame is taken alone).
constexpr size_t kBatchBytes = size_t{1} << 20;
// After a batch that did not fill up, the watcher lets changes gather this long, so that a busy
// table costs each watcher at most 40 batches a second instead of one per change.
constexpr auto kGatherTime = std::chrono::milliseconds(25);
constexpr std::string_view kResetName = "reset";

// Pieces every watcher writes the same, made once.
http::SharedText made(std::string_view bytes) { return std::make_shared<const std::string>(bytes); }
const http::SharedText& keepAliveComment() {
  static const http::SharedText comment = made(": keep-alive\n\n");
  return comment;
}
const http::SharedText& comma() {
  static const http::SharedText piece = made(",");
  return piece;
}
const http::SharedText& arrayEnd() {
  static const http::SharedText piece = made("]");
  return piece;
}

void reportDrop(const EventMetrics& metrics, const WatcherLimits& limits, WatchEnd reason) {
  static base::ThrottledLog behindLog;
  static base::ThrottledLog unsentLog;
  static base::ThrottledLog idleLog;
  if (reason == WatchEnd::closed) return;
  metrics.dropped->inc();
  switch (reason) {
    case WatchEnd::behind:
      behindLog.report("Disconnected a watcher of /events: it fell behind the change log");
      return;
    case WatchEnd::unsent:
      unsentLog.report(fmt::format(
          "Disconnected a watcher of /events: its unsent changes passed {} bytes",
          limits.maxUnsentBytes));
      return;
    case WatchEnd::idle:
      idleLog.report(fmt::format("Disconnected a watcher of /events: it took nothing for {} ms",
                                 limits.idle.count()));
      return;
    case WatchEnd::closed:
      return;  // not a drop
  }
}

}  // namespace

EventWatcher::EventWatcher(ChangeLog& log, const EventMetrics& metrics,
                           const WatcherLimits& limits, uint64_t position,
                           std::optional<ResetSnapshot> reset)
    : log_(log), metrics_(metrics), limits_(limits), position_(position), reset_(std::move(reset)) {
  metrics_.watchers->inc();
}

EventWatcher::~EventWatcher() {
  if (subscription_) log_.unsubscribe(*subscription_);
  metrics_.watchers->dec();
}

void EventWatcher::step(http::StreamSink& sink) {
  if (!subscription_) {
    subscription_ = log_.subscribe([weak = sink.weak_from_this(), awaits = awaitsChanges_] {
      if (!awaits->exchange(false)) return;
      if (const auto held = weak.lock()) held->wake();
    });
  }
  if (reset_) {
    sendReset(sink);
    reset_.reset();  // the records it pinned stay only as long as the sink holds them
  }
  const Clock::time_point now = Clock::now();
  pullChanges(sink, now);
  if (const auto reason = mustDrop(sink, now)) {
    drop(sink, *reason);
    return;
  }
  if (sink.unsent() == 0 && now >= lastSend_ + kEventKeepAlive) {
    send(sink, {&keepAliveComment(), 1}, 0, now);
  }
  sink.wakeAt(lastSend_ + kEventKeepAlive);
  if (sink.unsent() != 0) sink.wakeAt(std::max(sink.lastTaken(), waitingSince_) + limits_.idle);
}

// The reset event in pieces: its head, the records separated by commas, its tail.
void EventWatcher::sendReset(http::StreamSink& sink) {
  pieces_.clear();
  pieces_.reserve(2 * reset_->records.size() + 3);
  pieces_.push_back(made(eventFrameHead(kResetName, reset_->id) + "["));
  for (size_t i = 0; i < reset_->records.size(); ++i) {
    if (i != 0) pieces_.push_back(comma());
    pieces_.push_back(reset_->records[i]);
  }
  pieces_.push_back(arrayEnd());
  pieces_.push_back(eventFrameTail());
  uint64_t bytes = 0;
  for (const http::SharedText& piece : pieces_) bytes += piece->size();
  send(sink, pieces_, bytes, Clock::now());
  resetBytes_ = bytes;
  pieces_.clear();
}

// Queues a batch of the changes after its position once what it queued before has gone out and
// no gathering time runs.
void EventWatcher::pullChanges(http::StreamSink& sink, Clock::time_point now) {
  if (sink.unsent() != 0) return;  // the sink wakes it once all of it went out
  if (now < gatherUntil_) {
    sink.wakeAt(gatherUntil_);
    return;
  }
  frames_.clear();
  // Marked before the log is read, so that a change appended meanwhile still wakes the step.
  awaitsChanges_->store(true);
  const std::optional<uint64_t> upTo =
      log_.copyAfter(position_, kBatchFrames, frames_, kBatchBytes);
  if (!upTo || frames_.empty()) return;  // fallen behind (mustDrop says), or nothing new
  awaitsChanges_->store(false);
  pieces_.clear();
  uint64_t bytes = 0;
  for (const ChangeFrame& frame : frames_) {
    pieces_.insert(pieces_.end(), {frame.head, frame.record, frame.tail});
    bytes += frame.size();
  }
  send(sink, pieces_, bytes, now);
  position_ = *upTo;
  if (frames_.size() < kBatchFrames && bytes < kBatchBytes) gatherUntil_ = now + kGatherTime;
  frames_.clear();  // nothing held but what the sink holds
  pieces_.clear();
}

void EventWatcher::send(http::StreamSink& sink, std::span<const http::SharedText> pieces,
                        uint64_t bytes, Clock::time_point now) {
  if (sink.unsent() == 0) waitingSince_ = now;
  sink.send(pieces);
  queued_ += bytes;
  lastSend_ = now;
}

// The bytes of changes queued and not yet taken: what is unsent, less what is left of the reset
// (which goes out first).
uint64_t EventWatcher::changesUnsent(const http::StreamSink& sink) const {
  const uint64_t unsent = sink.unsent();
  const uint64_t taken = queued_ - unsent;
  const uint64_t resetLeft = resetBytes_ > taken ? resetBytes_ - taken : 0;
  return unsent - std::min(unsent, resetLeft);
}

// Whether the changes not yet written (queued, then the log's after its position) left the log or
// pass the bound, or the peer took nothing for the idle time while something waited.
std::optional<WatchEnd> EventWatcher::mustDrop(const http::StreamSink& sink,
                                               Clock::time_point now) const {
  const std::optional<uint64_t> after = log_.bytesAfter(position_);
  if (!after) return WatchEnd::behind;
  if (changesUnsent(sink) + *after > limits_.maxUnsentBytes) return WatchEnd::unsent;
  if (sink.unsent() != 0 && now - std::max(sink.lastTaken(), waitingSince_) >= limits_.idle) {
    return WatchEnd::idle;
  }
  return std::nullopt;
}

void EventWatcher::drop(http::StreamSink& sink, WatchEnd reason) {
  end_ = reason;
  sink.close();
  reportDrop(metrics_, limits_, reason);
}

}  // namespace velquor
