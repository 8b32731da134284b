#pragma once
// Options of the HTTP server: the limits that protect it from hostile or broken clients, the way it
// starts the thread of each connection, and where it counts what it refuses. Every field has the
// documented default, so a default-constructed ServerOptions is what the service runs with; tests
// inject small limits and failing thread starts. Plain data.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/result.h"
#include "base/thread.h"
#include "http/server_stats.h"

namespace http {

struct ServerLimits {
  // Connections held at once; 0 derives the bound from the soft descriptor limit when the server
  // is built (connectionBoundFor). At the bound the longest-idle connection is closed to admit a
  // new one; when every connection is inside a request, the new one is closed at once.
  size_t maxConnections = 0;
  // From the first byte of a request to the end of its header block.
  std::chrono::milliseconds headerTimeout = std::chrono::seconds(60);
  // For each read while a request's body arrives (chunk framing and trailers included).
  std::chrono::milliseconds bodyReadTimeout = std::chrono::seconds(60);
};

// Runs `run` on a thread of its own, or returns why it cannot (then `run` never runs).
using ThreadStarter = std::function<base::Status(std::function<void()> run)>;

struct ServerOptions {
  ServerLimits limits;
  ThreadStarter startThread = base::startDetachedThreadWithoutSignals;
  // Where the server counts; shared, so that a metrics collector can read it while serving.
  std::shared_ptr<ServerStats> stats = std::make_shared<ServerStats>();
};

// The connection bound for a soft descriptor limit: the limit less a reserve of a tenth of it, at
// least 64, for the Redis pool, the listener and files; never below 1.
size_t connectionBoundFor(uint64_t descriptorLimit);

}  // namespace http
