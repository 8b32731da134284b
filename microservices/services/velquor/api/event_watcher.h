#pragma once
// One watcher of GET /events, from the first step of its stream to the end of its connection: an
// optional reset (the whole table), then every change after its position, batched, and a comment
// line after 15 s without an event. It runs as the stream's step, on its connection's event loop,
// at each wake-up: the change log wakes it at the next change when it found nothing new, the sink
// when everything queued went out, and its own times (gathering, keep-alive, idle check) through
// wakeAt. It is a cursor into the change log: it queues runs of the log's own frame pieces (one
// reference to the log's block per run, whatever the number of changes in it) and, for a reset,
// the records' own JSON, so that a watcher costs a few references, not copies of what it sends; it
// takes a batch from the log only once what it queued before has gone out, so that what a slow
// peer has yet to take stays in the log, and a busy table's changes go out in few gathered writes.
// A watcher is dropped (counted in the change stream's metrics and logged with the reason, at most
// once a second per reason) when the changes it has yet to write leave the log, when they hold
// more than `maxUnsentBytes`, or when its peer has taken nothing for `idle` while something waited
// to go out. It never holds the table lock. Used on its connection's loop only.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "api/event_frame.h"
#include "http/stream.h"
#include "metrics/event_metrics.h"
#include "registry/change_log.h"
#include "registry/peer_table.h"

namespace velquor {

// The keep-alive period; tests and the service use the default.
inline constexpr std::chrono::seconds kEventKeepAlive{15};

struct WatcherLimits {
  // A watcher whose peer has taken no byte for this long, while something waited to be written
  // to it, is dropped.
  std::chrono::milliseconds idle = std::chrono::seconds(60);
  // A watcher whose changes not yet written hold more bytes than this is dropped (the frames it
  // has queued count in full until written). A reset snapshot does not count: it is the table's
  // own.
  uint64_t maxUnsentBytes = uint64_t{64} << 20;
};

// The whole table at change `id`, for a watcher whose position is lost: the records' JSON, as the
// table holds it, in list order.
struct ResetSnapshot {
  uint64_t id = 0;
  std::vector<Encoding> records;
};

// Why a watcher ended.
enum class WatchEnd { closed, behind, unsent, idle };

class EventWatcher {
 public:
  using Clock = std::chrono::steady_clock;

  // Counts the watcher in `metrics`. `position` is the last change it has (the snapshot's id when
  // `reset` is given).
  EventWatcher(ChangeLog& log, const EventMetrics& metrics, const WatcherLimits& limits,
               uint64_t position, std::optional<ResetSnapshot> reset);
  // Leaves the log's wakes and the count of watchers.
  ~EventWatcher();
  EventWatcher(const EventWatcher&) = delete;
  EventWatcher& operator=(const EventWatcher&) = delete;

  // One step of the stream (http/stream.h).
  void step(http::StreamSink& sink);

  // Why it ended: closed while it runs or when its connection ended, else the drop's reason.
  WatchEnd end() const { return end_; }

 private:
  void sendReset(http::StreamSink& sink);
  void pullChanges(http::StreamSink& sink, Clock::time_point now);
  void sent(const http::StreamSink& sink, uint64_t bytes, Clock::time_point now);
  uint64_t changesUnsent(const http::StreamSink& sink) const;
  std::optional<WatchEnd> mustDrop(const http::StreamSink& sink, Clock::time_point now) const;
  void drop(http::StreamSink& sink, WatchEnd reason);

  ChangeLog& log_;
  const EventMetrics& metrics_;
  const WatcherLimits limits_;
  uint64_t position_;
  std::optional<ResetSnapshot> reset_;
  // Set while the log holds a wake for it (it found nothing new): only then does a change wake its
  // step, once, so that a busy log does not run every watcher's step once per change.
  std::shared_ptr<std::atomic<bool>> awaitsChange_ = std::make_shared<std::atomic<bool>>(false);
  uint64_t queued_ = 0;      // every byte it has queued
  uint64_t resetBytes_ = 0;  // the first of them: the reset's
  Clock::time_point lastSend_ = Clock::now();
  Clock::time_point gatherUntil_;  // no new batch before
  Clock::time_point waitingSince_;  // when its queue last went from empty to holding bytes
  std::vector<FrameRun> runs_;
  WatchEnd end_ = WatchEnd::closed;
};

}  // namespace velquor
