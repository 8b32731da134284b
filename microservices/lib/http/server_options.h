#pragma once
// Options of the HTTP server: the limits that protect it from hostile or broken clients, how many
// event loops serve its connections and how their threads start, where it counts what it refuses,
// and whether it speaks TLS. Every field has the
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

class TlsContext;

struct ServerLimits {
  // Connections held at once; 0 derives the bound from the soft descriptor limit when the server
  // is built (connectionBoundFor). At the bound the longest-idle connection is closed to admit a
  // new one; when every connection is inside a request, the new one is closed at once.
  size_t maxConnections = 0;
  // From the first byte of a request to the end of its header block.
  std::chrono::milliseconds headerTimeout = std::chrono::seconds(60);
  // For each read while a request's body arrives (chunk framing and trailers included).
  std::chrono::milliseconds bodyReadTimeout = std::chrono::seconds(60);
  // From the moment an answer (or an interim "100 Continue", or the header block of a streamed
  // answer) is ready until the client has taken all of it.
  std::chrono::milliseconds answerTimeout = std::chrono::seconds(60);
  // The lingering close after a refusal reads what the client still sends for this long at most,
  // and this many bytes at most, whichever comes first.
  std::chrono::milliseconds lingerTimeout = std::chrono::seconds(2);
  size_t lingerBytes = 64 * 1024;
  // From the accept of a TLS connection to the end of its handshake.
  std::chrono::milliseconds handshakeTimeout = std::chrono::seconds(10);
};

// Runs `run` on a thread of its own, or returns why it cannot (then `run` never runs).
using ThreadStarter = std::function<base::Status(std::function<void()> run)>;

struct ServerOptions {
  ServerLimits limits;
  // Event loops, each on a thread of its own; 0 gives one per logical processor.
  size_t loops = 0;
  // Starts the thread of a loop (when the loop gets its first connection).
  ThreadStarter startThread = base::startDetachedThreadWithoutSignals;
  // Where the server counts; shared, so that a metrics collector can read it while serving.
  std::shared_ptr<ServerStats> stats = std::make_shared<ServerStats>();
  // Serve TLS (HTTPS only) with the context's current certificates; none serves plain HTTP.
  std::shared_ptr<TlsContext> tls;
};

// The connection bound for a soft descriptor limit: the limit less a reserve of a tenth of it, at
// least 64, for the Redis pool, the listener and files; never below 1.
size_t connectionBoundFor(uint64_t descriptorLimit);

}  // namespace http
