#pragma once
// Server: a plain HTTP/1.1 server (HTTP/1.0 accepted) on blocking sockets. One thread accepts, one
// thread per connection reads its requests one after another, calls the handler and writes each
// answer in order. Keep-alive is on and nothing is timed: reading, writing and idle connections
// wait as long as the peer does. Limits: a request header block over 8 KiB is answered 431, a
// body over 1 MiB 413, a malformed request (a path with a malformed percent-escape included)
// 400; each of these closes the connection. A handler that throws is logged and only its
// connection is closed. "Expect: 100-continue" is answered before the body is read.
//
// Responses are framed by the server: Content-Length, "Content-Type: text/plain; charset=utf-8"
// for a body that declares no type, none without a body, Date, and Connection where needed.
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

namespace http {

class Server {
 public:
  explicit Server(Handler handler);
  // Stops accepting, cuts every connection and waits until their threads are gone.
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
