#include "api/event_handlers.h"

#include <charconv>
#include <memory>
#include <optional>

#include "registry/change_log.h"

namespace velquor {
namespace {

std::optional<uint64_t> parseEventId(std::string_view text) {
  uint64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

}  // namespace

http::Handler eventsHandler(PeerRegistry& registry, const EventMetrics& metrics,
                            WatcherLimits limits) {
  return [&registry, &metrics, limits](const http::Request& request, http::Response& response) {
    ChangeLog& log = registry.changes();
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
      start = reset->id = registry.snapshot(reset->records);
    }
    response.status = 200;
    response.setHeader("Content-Type", "text/event-stream");
    response.setHeader("Cache-Control", "no-cache");
    const auto watcher =
        std::make_shared<EventWatcher>(log, metrics, limits, start, std::move(reset));
    response.stream = [watcher](http::StreamSink& sink) { watcher->step(sink); };
  };
}

}  // namespace velquor
