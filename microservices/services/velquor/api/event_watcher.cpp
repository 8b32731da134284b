#include "api/event_watcher.h"

#include <algorithm>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/throttled_log.h"

namespace velquor {
namespace {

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

EventWatcher::~EventWatcher() { metrics_.watchers->dec(); }

void EventWatcher::step(http::StreamSink& sink) {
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
    sink.send(keepAliveComment());
    sent(sink, keepAliveComment()->size(), now);
  }
  sink.wakeAt(lastSend_ + kEventKeepAlive);
  if (sink.unsent() != 0) sink.wakeAt(std::max(sink.lastTaken(), waitingSince_) + limits_.idle);
}

// The reset event in pieces: its head, the records separated by commas, its tail.
void EventWatcher::sendReset(http::StreamSink& sink) {
  std::vector<http::SharedText> pieces;
  pieces.reserve(2 * reset_->records.size() + 3);
  pieces.push_back(made(eventFrameHead(kResetName, reset_->id) + "["));
  for (size_t i = 0; i < reset_->records.size(); ++i) {
    if (i != 0) pieces.push_back(comma());
    pieces.push_back(reset_->records[i]);
  }
  pieces.push_back(arrayEnd());
  pieces.push_back(eventFrameTail());
  uint64_t bytes = 0;
  for (const http::SharedText& piece : pieces) bytes += piece->size();
  sink.send(pieces);
  sent(sink, bytes, Clock::now());
  resetBytes_ = bytes;
}

// Queues the changes after its position (a batch of at most kBatchBytes, as runs of the log's own
// pieces) once what it queued before has gone out and no gathering time runs; with nothing new,
// asks the log for a wake at the next change.
void EventWatcher::pullChanges(http::StreamSink& sink, Clock::time_point now) {
  if (sink.unsent() != 0) return;  // the sink wakes it once all of it went out
  if (now < gatherUntil_) {
    sink.wakeAt(gatherUntil_);
    return;
  }
  runs_.clear();
  const std::optional<uint64_t> upTo = log_.runsAfter(position_, kBatchBytes, runs_);
  if (!upTo) return;  // fallen behind: mustDrop says
  if (*upTo == position_) {
    if (!awaitsChange_->exchange(true)) {
      log_.wakeAfter(position_, [awaits = awaitsChange_, weak = sink.weak_from_this()] {
        awaits->store(false);
        if (const auto held = weak.lock()) held->wake();
      });
    }
    return;
  }
  uint64_t bytes = 0;
  for (FrameRun& run : runs_) {
    bytes += run.bytes;
    sink.send(http::SharedPieces{std::move(run.keeper), run.pieces, run.bytes});
  }
  runs_.clear();  // nothing held but what the sink holds
  sent(sink, bytes, now);
  position_ = *upTo;
  if (bytes < kBatchBytes) gatherUntil_ = now + kGatherTime;
}

// Notes `bytes` just queued on the sink.
void EventWatcher::sent(const http::StreamSink& sink, uint64_t bytes, Clock::time_point now) {
  if (sink.unsent() == bytes) waitingSince_ = now;  // the queue was empty before them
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
