#include "api/event_watcher.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/throttled_log.h"

namespace velquor {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Frames written in one piece at most; more wait for the next write.
constexpr size_t kBatchFrames = 512;
// Bytes of frames taken in one batch at most (a single larger frame is taken alone).
constexpr size_t kBatchBytes = size_t{1} << 20;
// After a write the watcher lets changes gather this long, so that a busy table costs each
// watcher at most 40 wake-ups and writes a second instead of one per change.
constexpr auto kGatherTime = std::chrono::milliseconds(25);
constexpr std::string_view kKeepAliveComment = ": keep-alive\n\n";
constexpr std::string_view kResetName = "reset";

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

class Watcher {
 public:
  Watcher(ChangeLog& log, const WatcherLimits& limits, http::StreamSink& sink)
      : log_(log), limits_(limits), sink_(sink) {
    ChangeLog* wakeLog = &log_;
    sink_.onEnd([ended = ended_, wakeLog] {
      ended->store(true);
      wakeLog->wake();
    });
  }

  WatchEnd run(uint64_t position, std::optional<ResetSnapshot> reset) {
    SteadyClock::time_point lastWrite = SteadyClock::now();
    if (reset) {
      if (!sendReset(*reset)) return end_;
      reset.reset();  // the records it pinned go back to the table alone
      lastWrite = SteadyClock::now();
    }
    std::vector<Encoding> frames;
    std::vector<std::string_view> pieces;
    for (;;) {
      frames.clear();
      const std::optional<uint64_t> upTo = log_.copyAfter(position, kBatchFrames, frames,
                                                          kBatchBytes);
      if (!upTo) return WatchEnd::behind;  // the next change it needs left the log
      if (!frames.empty()) {
        pieces.clear();
        uint64_t bytes = 0;
        for (const Encoding& frame : frames) {
          pieces.emplace_back(*frame);
          bytes += frame->size();
        }
        if (!send(pieces, *upTo, bytes)) return end_;
        position = *upTo;
        lastWrite = SteadyClock::now();
        if (frames.size() < kBatchFrames && bytes < kBatchBytes) {
          frames.clear();  // nothing held while it waits
          std::this_thread::sleep_for(kGatherTime);
        }
        continue;
      }
      if (ended_->load() || !sink_.open()) return WatchEnd::closed;
      const SteadyClock::time_point keepAliveDue = lastWrite + kEventKeepAlive;
      if (SteadyClock::now() >= keepAliveDue) {
        if (!send({&kKeepAliveComment, 1}, position, 0)) return end_;
        lastWrite = SteadyClock::now();
        continue;
      }
      log_.waitAfter(position, keepAliveDue, [&] { return ended_->load(); });
    }
  }

 private:
  // The reset event in pieces: its head, the records separated by commas, its tail.
  bool sendReset(const ResetSnapshot& reset) {
    const std::string head = eventFrameHead(kResetName, reset.id) + "[";
    static constexpr std::string_view kComma = ",";
    static constexpr std::string_view kEnd = "]";
    std::vector<std::string_view> pieces;
    pieces.reserve(2 * reset.records.size() + 3);
    pieces.emplace_back(head);
    for (size_t i = 0; i < reset.records.size(); ++i) {
      if (i != 0) pieces.push_back(kComma);
      pieces.emplace_back(*reset.records[i]);
    }
    pieces.push_back(kEnd);
    pieces.push_back(kEventFrameTail);
    return send(pieces, reset.id, 0);
  }

  // Writes `pieces`, which hold `inHand` bytes of changes up to `upTo`. Returns false, with end_
  // set, when the watcher is over.
  bool send(std::span<const std::string_view> pieces, uint64_t upTo, uint64_t inHand) {
    if (const auto drop = mustDrop(upTo, inHand)) {
      end_ = *drop;
      return false;
    }
    std::optional<WatchEnd> drop;
    const bool written = sink_.write(pieces, [&] {
      if (ended_->load()) return true;
      drop = mustDrop(upTo, inHand);
      if (!drop && SteadyClock::now() - sink_.lastTaken() >= limits_.idle) drop = WatchEnd::idle;
      return drop.has_value();
    });
    end_ = drop.value_or(WatchEnd::closed);
    return written;
  }

  // Whether the changes not yet written (`inHand` bytes up to `upTo`, then the log's after it)
  // left the log or pass the bound.
  std::optional<WatchEnd> mustDrop(uint64_t upTo, uint64_t inHand) const {
    const std::optional<uint64_t> after = log_.bytesAfter(upTo);
    if (!after) return WatchEnd::behind;
    if (inHand + *after > limits_.maxUnsentBytes) return WatchEnd::unsent;
    return std::nullopt;
  }

  ChangeLog& log_;
  const WatcherLimits& limits_;
  http::StreamSink& sink_;
  // Set by the server's cut (from another thread); shared, as the wake may outlive the watcher.
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
  WatchEnd end_ = WatchEnd::closed;
};

}  // namespace

WatchEnd watchChanges(ChangeLog& log, const EventMetrics& metrics, const WatcherLimits& limits,
                      http::StreamSink& sink, uint64_t position,
                      std::optional<ResetSnapshot> reset) {
  metrics.watchers->inc();
  struct Leaving {
    const EventMetrics& metrics;
    ~Leaving() { metrics.watchers->dec(); }
  } leaving{metrics};
  const WatchEnd end = Watcher(log, limits, sink).run(position, std::move(reset));
  reportDrop(metrics, limits, end);
  return end;
}

}  // namespace velquor
