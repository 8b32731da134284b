#pragma once
// One watcher of GET /events, from its first write to the end of its connection: an optional
// reset (the whole table), then every change after its position, batched, and a comment line after
// 15 s without an event. It writes the change log's own frames and the records' own JSON in place
// (shared, reference counted), so that a watcher costs references, not copies of what it sends.
// A watcher is dropped (counted in the change stream's metrics and logged with the reason, at most
// once a second per reason) when the changes it has yet to write leave the log, when they hold more
// than `maxUnsentBytes`, or when its peer has taken nothing for `idle` while something waited to
// go out. Runs on the connection's thread; it never holds the table lock.

#include <chrono>
#include <cstdint>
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
  // A watcher whose changes not yet written hold more bytes than this is dropped (the frames it is
  // writing count in full until written). A reset snapshot does not count: it is the table's own.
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

// Runs the watcher until its connection ends or it is dropped; returns why it ended. `position` is
// the last change it has (the snapshot's id when `reset` is given).
WatchEnd watchChanges(ChangeLog& log, const EventMetrics& metrics, const WatcherLimits& limits,
                      http::StreamSink& sink, uint64_t position, std::optional<ResetSnapshot> reset);

}  // namespace velquor
