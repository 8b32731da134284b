#pragma once
// GET /events: the table's changes as Server-Sent Events. Each change is one event ("added",
// "updated", "disconnected" or "removed") whose id is the change number and whose data is the
// record as the API writes it. A client that sends Last-Event-ID gets every change after it while
// the change log still holds them; otherwise (the number is older than the log, unknown, or not a
// number) it first gets one "reset" event whose data is the whole table as a JSON array, in list
// order. Without Last-Event-ID the stream starts with the next change. A comment line goes out
// after 15 s without an event. A watcher that falls behind the change log is disconnected. No
// watcher holds the service lock while it writes: it copies frames from the log under the log's
// own lock and writes after releasing it.

#include <chrono>

#include "http/handler.h"

namespace velquor {

class VelquorService;

// The keep-alive period; tests and the service use the default.
inline constexpr std::chrono::seconds kEventKeepAlive{15};

http::Handler makeEventsHandler(VelquorService& service);

}  // namespace velquor
