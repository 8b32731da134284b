#pragma once
// GET /events: the table's changes as Server-Sent Events. Each change is one event ("added",
// "updated", "disconnected" or "removed") whose id is the change number and whose data is the
// record as the API writes it. A client that sends Last-Event-ID gets every change after it while
// the change log still holds them and they fit within the watcher's unsent bound; otherwise (the
// number is older than that, unknown, or not a number) it first gets one "reset" event whose data
// is the whole table as a JSON array, in list order. Without Last-Event-ID the stream starts with
// the next change. Each connection then streams one watcher (api/event_watcher.h), run on the
// connection's event loop when woken (no thread per watcher), which is dropped when it falls
// behind, leaves too much unsent or its peer stops taking bytes. No watcher holds the table lock.

#include "api/event_watcher.h"
#include "http/handler.h"
#include "metrics/event_metrics.h"
#include "registry/peer_registry.h"

namespace velquor {

// The handler, its watchers counted in `metrics` and held to `limits` (the service uses the
// defaults).
http::Handler eventsHandler(PeerRegistry& registry, const EventMetrics& metrics,
                            WatcherLimits limits = {});

}  // namespace velquor
