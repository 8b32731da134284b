#include "api/event_handlers.h"

#include <charconv>
#include <optional>
#include <shared_mutex>

#include "registry/change_log.h"
#include "registry/table_rules.h"
#include "service.h"

namespace velquor {
namespace {

std::optional<uint64_t> parseEventId(std::string_view text) {
  uint64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

}  // namespace

http::Handler makeEventsHandler(VelquorService& service, WatcherLimits limits) {
  return [&service, limits](const http::Request& request, http::Response& response) {
    ChangeLog& log = service.changes;
    uint64_t start = log.lastId();
    std::optional<ResetSnapshot> reset;
    const auto lastEventId = request.header("Last-Event-ID");
    const std::optional<uint64_t> resumeAfter =
        lastEventId ? parseEventId(*lastEventId) : std::nullopt;
    const std::optional<uint64_t> backlog =
        resumeAfter ? log.bytesAfter(*resumeAfter) : std::nullopt;
    if (backlog && *backlog <= limits.maxUnsentBytes) {
      start = *resumeAfter;
    } else if (lastEventId && !lastEventId->empty()) {
      // The client's position is lost: the whole table, at a known change number, then onwards.
      // The snapshot holds the records' own JSON, shared with the table, not a copy of it.
      reset.emplace();
      std::shared_lock lock(service.mu);
      start = reset->id = log.lastId();
      for (const TableRecord* record : listedPeers(service.peers, false, false)) {
        reset->records.push_back(record->json);
      }
    }
    response.status = 200;
    response.setHeader("Content-Type", "text/event-stream");
    response.setHeader("Cache-Control", "no-cache");
    response.stream = [&service, limits, start, reset = std::move(reset)](
                          http::StreamSink& sink) mutable {
      watchChanges(service.changes, service.eventMetrics, limits, sink, start, std::move(reset));
    };
  };
}

}  // namespace velquor
