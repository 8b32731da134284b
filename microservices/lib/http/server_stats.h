#pragma once
// ServerStats: what the HTTP server counts for its operators: the connections it closed at the
// connection bound or could not serve, the requests it closed because their bytes stopped coming,
// the requests it refused by each limit or for their form, and the TLS handshakes that failed.
// The server only adds, and counts each event before the client can see its effect (the
// connection closed, the refusal sent); anyone may read the counts at any time. Thread-safe:
// relaxed atomics.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace http {

// The limits on a request that the server enforces by refusing it.
enum class RequestLimit {
  header,     // the header block over 8 KiB: 431
  body,       // the body over 1 MiB: 413
  chunkLine,  // a chunk-size line over 4 KiB: 400
  trailer,    // the trailer block over 8 KiB: 431
};
inline constexpr size_t kRequestLimitCount = 4;

struct ServerStats {
  using Count = std::atomic<uint64_t>;

  // An idle connection closed to admit a new one at the connection bound.
  Count connectionsEvicted{0};
  // A new connection closed at once: at the bound with no connection idle, or because the thread
  // of the event loop it was given could not start.
  Count refusedAtBound{0};
  Count refusedWithoutThread{0};
  // A failed accept (out of descriptors, for instance), retried after a back-off.
  Count acceptErrors{0};
  // A request closed without an answer: its header was not complete in time, or a read of its
  // body brought nothing in time.
  Count stalledRequests{0};
  // A request answered 400 for its form: malformed framing or request line, a malformed
  // percent-escape in its path, HTTP/1.1 without Host.
  Count malformedRequests{0};
  // A TLS connection closed because its handshake failed (no TLS, a refused client certificate)
  // or did not finish in time.
  Count tlsHandshakeFailures{0};
  // A request refused for breaking a limit, by RequestLimit.
  std::array<Count, kRequestLimitCount> limitsHit{};

  static void add(Count& count) { count.fetch_add(1, std::memory_order_relaxed); }
  Count& limitHit(RequestLimit limit) { return limitsHit[static_cast<size_t>(limit)]; }
  uint64_t limitHits(RequestLimit limit) const {
    return limitsHit[static_cast<size_t>(limit)].load(std::memory_order_relaxed);
  }
};

}  // namespace http
