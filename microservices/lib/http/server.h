#pragma once
// Server: a plain HTTP/1.1 server (HTTP/1.0 accepted) on a fixed set of event loops
// (ServerOptions::loops, one per logical processor by default), each an Asio io_context run by one
// thread. One thread (serve()'s) accepts and hands each connection to a loop; the loop serves it as
// a C++20 coroutine: it reads its requests one after another, calls the handler inline on the
// loop's thread and writes each answer in order, so pipelined requests are answered in order and a
// request costs no hand-over between threads. No thread is held per connection: a connection
// waiting for its next request holds no buffer either (its loop keeps spare ones for the next
// request). Coroutines rather than hand-written state machines: the cycle of a request (read,
// "100 Continue", body, handler, answer, lingering close) reads top to bottom with one co_await per
// wait, the limits stay where the reads are, and Asio recycles the frames. A handler that waits
// holds its loop: new connections go to loops not inside a handler. Keep-alive is on. A handler that
// throws is logged and only its connection is closed. "Expect: 100-continue" is answered before
// the body is read. Reads follow readiness (no read is tried on an empty socket); the Date header
// is formatted at most once a second per loop.
//
// Limits, each holding however the client splits its bytes across reads:
// - the request line and header fields with their line ends and the closing empty line: 8 KiB
//   (8192 bytes); more is answered 431;
// - the body: 1 MiB; more (declared or sent) is answered 413;
// - a chunk-size line (size and extensions, without its line end): 4 KiB; more is answered 400;
// - the trailer block after the last chunk (fields, line ends, closing empty line): 8 KiB; more is
//   answered 431. Trailer fields are read and dropped, never added to the request's headers;
// - a malformed request (a path with a malformed percent-escape included) is answered 400.
// Each of these answers closes the connection: the server shuts its side down and reads what the
// client still sends for 2 s or 64 KiB at most, whichever comes first (ServerLimits), so that the
// answer is not lost to a reset.
// - Time (ServerLimits): once the first byte of a request has arrived, its header block must be
//   complete within 60 s, and while its body arrives every read must bring bytes within 60 s;
//   otherwise the connection is closed without an answer. An answer (an interim "100 Continue"
//   and the header block of a streamed answer included) that the client has not taken in full
//   within 60 s of its being ready closes the connection. An idle connection (before its first
//   request or between requests) has no time limit.
// - Connections (ServerLimits): at most the soft descriptor limit less a reserve of a tenth, at
//   least 64. A new connection beyond the bound closes the connection idle for the longest time;
//   when none is idle, the new connection is closed at once.
// - A connection whose loop's thread cannot start is closed; the server goes on accepting.
// Refused connections, failed thread starts and failed accepts are logged at most once a second
// each, with the count of those held back. Each of them, each eviction and each request refused
// or closed for stalling is counted in the ServerStats of the options.
//
// Responses are framed by the server: Content-Length, "Content-Type: text/plain; charset=utf-8"
// for a body that declares no type, none without a body, Date, and Connection where needed.
//
// Streamed answers (http/stream.h) hold no thread either: the stream's step runs on the
// connection's loop when woken (from any thread), at a time it asked for, or once everything it
// queued has gone out; what it queues (shared bytes, never copied) goes out in gathered writes
// whenever the socket takes it. The stream ends when the step finishes or closes it, the peer goes
// away, or the server cuts the connection (at shutdown, at once).
//
// TLS (ServerOptions::tls): every connection is HTTPS only. Its handshake runs on its loop like
// any other wait and must finish within 10 s (ServerLimits); one that fails (plain HTTP, a client
// certificate refused) or times out closes the connection, is counted and logged at most once a
// second (a connection closed before sending a byte, a port probe, is neither). A connection in
// its handshake counts as idle for the bound and the shutdown. Each connection takes the context
// current at its accept, so a reload reaches new connections only. Every limit above holds over
// TLS as it does without; the plain path is unchanged.
//
// Graceful shutdown closes the listener and every idle connection, lets each request in progress
// finish and closes its connection after the answer, and polls (1 ms doubling to 500 ms) until no
// connection remains or the deadline passes. Threads are started with SIGINT/SIGTERM blocked.
// Thread-safety: serve() runs on one thread; shutdown() and port() may be called from any other.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "http/handler.h"
#include "http/server_options.h"

namespace http {

class Server {
 public:
  explicit Server(Handler handler, ServerOptions options = {});
  // Stops accepting, cuts every connection, waits until every connection has ended and stops the
  // loops.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listener on ":PORT" (every local address; port 0 lets the system choose). Any other
  // form, a port out of range or a port in use is an error.
  base::Status listen(std::string_view address);

  // The port the listener is bound to (0 before listen()).
  uint16_t port() const;

  // Accepts connections until shutdown() closes the listener, then returns success. Returns an
  // error when there is no listener. Failed accepts are logged and retried with a back-off.
  base::Status serve();

  // Graceful shutdown as described above; fails with "context deadline exceeded" when connections
  // remain after `deadline`.
  base::Status shutdown(std::chrono::milliseconds deadline);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace http
