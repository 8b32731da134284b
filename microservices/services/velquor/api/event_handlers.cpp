#include "api/event_handlers.h"

#include <atomic>
#include <charconv>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "base/throttled_log.h"
#include "registry/change_log.h"
#include "registry/record_array.h"
#include "registry/table_rules.h"
#include "service.h"

namespace velquor {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Frames written in one piece at most; more wait for the next write.
constexpr size_t kBatchFrames = 512;
// After a write the watcher lets changes gather this long, so that a busy table costs each
// watcher at most 40 wake-ups and writes a second instead of one per change.
constexpr auto kGatherTime = std::chrono::milliseconds(25);
constexpr std::string_view kKeepAliveComment = ": keep-alive\n\n";

std::optional<uint64_t> parseEventId(std::string_view text) {
  uint64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

// Sends the changes after `position` until the connection ends or the watcher falls behind (then
// counted and logged).
void watch(ChangeLog& log, const EventMetrics& metrics, http::StreamSink& sink, uint64_t position,
           std::string pending) {
  metrics.watchers->inc();
  struct Leaving {
    const EventMetrics& metrics;
    ~Leaving() { metrics.watchers->dec(); }
  } leaving{metrics};
  auto fellBehind = [&] {
    static base::ThrottledLog droppedLog;
    metrics.dropped->inc();
    droppedLog.report("Disconnected a watcher of /events: it fell behind the change log");
  };

  auto ended = std::make_shared<std::atomic<bool>>(false);
  ChangeLog* wakeLog = &log;
  sink.onEnd([ended, wakeLog] {
    ended->store(true);
    wakeLog->wake();
  });

  std::vector<Encoding> frames;
  SteadyClock::time_point lastWrite = SteadyClock::now();
  for (;;) {
    frames.clear();
    const std::optional<uint64_t> upTo = log.copyAfter(position, kBatchFrames, frames);
    if (!upTo) return fellBehind();  // the next change it needs left the ring
    for (const Encoding& frame : frames) pending.append(*frame);
    if (!pending.empty()) {
      const uint64_t next = *upTo;
      bool behind = false;
      const bool written = sink.write(pending, [&] {
        behind = !log.holdsAfter(next);
        return behind || ended->load();
      });
      if (behind) return fellBehind();
      if (!written) return;
      pending.clear();
      position = next;
      lastWrite = SteadyClock::now();
      if (frames.size() < kBatchFrames) std::this_thread::sleep_for(kGatherTime);
      continue;
    }
    if (ended->load() || !sink.open()) return;
    const SteadyClock::time_point keepAliveDue = lastWrite + kEventKeepAlive;
    if (SteadyClock::now() >= keepAliveDue) {
      pending = kKeepAliveComment;
      continue;
    }
    log.waitAfter(position, keepAliveDue, [&] { return ended->load(); });
  }
}

}  // namespace

http::Handler makeEventsHandler(VelquorService& service) {
  return [&service](const http::Request& request, http::Response& response) {
    ChangeLog& log = service.changes;
    uint64_t start = log.lastId();
    std::string first;
    const auto lastEventId = request.header("Last-Event-ID");
    const std::optional<uint64_t> resumeAfter =
        lastEventId ? parseEventId(*lastEventId) : std::nullopt;
    if (resumeAfter && log.holdsAfter(*resumeAfter)) {
      start = *resumeAfter;
    } else if (lastEventId && !lastEventId->empty()) {
      // The client's position is lost: the whole table, at a known change number, then onwards.
      std::vector<Encoding> encodings;
      {
        std::shared_lock lock(service.mu);
        start = log.lastId();
        for (const TableRecord* record : listedPeers(service.peers, false, false)) {
          encodings.push_back(record->json);
        }
      }
      first = eventFrame("reset", start, recordArray(encodings));
    }
    response.status = 200;
    response.setHeader("Content-Type", "text/event-stream");
    response.setHeader("Cache-Control", "no-cache");
    response.stream = [&service, start, first = std::move(first)](http::StreamSink& sink) mutable {
      watch(service.changes, service.eventMetrics, sink, start, std::move(first));
    };
  };
}

}  // namespace velquor
