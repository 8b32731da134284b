#pragma once
// Connection: one client connection served on its event loop as a coroutine: it waits for the
// first byte of a request without a buffer, takes a workspace from its loop, reads the request
// under the server's limits, calls the handler inline, writes the answer and goes back to waiting.
// Every wait is for readiness (readable, writable) and the read or write follows it without
// blocking, so no read is tried on an empty socket; a wait with a time limit arms the connection's
// one timer. Refusals are answered, then the connection closes lingering within its bounds. A
// deferred answer is awaited on the loop without holding it. A streamed answer is pumped on the
// loop too: the stream's step runs when due and its queued bytes go out when the socket takes
// them, the connection's wake timer being what the loop waits on. On a TLS connection the
// handshake comes first (within its time limit), and every read, write and wait then goes through
// the connection's TLS session; a plain connection reads and writes its socket directly.
// Runs on its loop's thread, except phase (an atomic: the connection moves it, and so does the
// connection table under its mutex) and the socket's shutdown, which any thread may do to cut it.

#include <sys/uio.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "base/throttled_log.h"
#include "http/connection_table.h"
#include "http/event_loops.h"
#include "http/handler.h"
#include "http/request_reader.h"
#include "http/server_options.h"

namespace http {

class TlsSession;

// What every connection of a server shares; outlives the connections.
struct ConnectionServices {
  const Handler& handler;
  const ServerOptions& options;
  ConnectionTable& table;
  base::ThrottledLog& handshakeFailures;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Phase : uint8_t {
    idle,       // waiting for the first byte of a request
    active,     // between the first byte of a request and the end of its answer
    streaming,  // sending a streamed answer
    cut,        // shut down by the server, or leaving
  };

  Connection(boost::asio::ip::tcp::socket socket, EventLoop& loop,
             const ConnectionServices& services);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Serves requests until the connection ends, then leaves the table.
  boost::asio::awaitable<void> serve();

  Clock::time_point idleSince() const { return Clock::time_point(Clock::duration(idleSince_)); }
  std::string remoteText() const;
  // Closes the socket; only once no other thread can reach the connection.
  void closeSocket();

  std::atomic<Phase> phase{Phase::idle};
  // Called once by the connection table when it cuts a connection that waits for something other
  // than its socket (a deferred answer), from any thread.
  std::function<void()> wakeOnCut;  // guarded by the table's mutex

 private:
  friend struct ConnectionTable;
  enum class Io { done, ended, timedOut, wouldBlock };

  boost::asio::awaitable<bool> handshake();
  boost::asio::awaitable<void> serveRequests();
  boost::asio::awaitable<bool> readRequest(RequestReader& reader);
  boost::asio::awaitable<void> answer(const RequestReader& reader);
  boost::asio::awaitable<std::unique_ptr<Response>> awaitDeferred(DeferredState& pending);
  boost::asio::awaitable<void> stream(Response& response, bool headRequest);
  boost::asio::awaitable<void> pump(const StreamFunction& step, StreamSink& sink);
  boost::asio::awaitable<bool> awaitStreamTurn(StreamTurns& turns);
  bool drainInput();
  Io writeQueued(StreamSink& sink);
  bool armStreamWaits(bool blocked);
  boost::asio::awaitable<void> refuse(int status, std::string_view message);
  boost::asio::awaitable<void> refuseForLimit(RequestLimit limit, int status,
                                              std::string_view message);
  boost::asio::awaitable<void> refuseMalformed(std::string_view message);

  // The connection's reads and writes, as the socket's read_some and write_some in non-blocking
  // mode: through the TLS session on a TLS connection, on the socket itself otherwise.
  size_t receive(boost::asio::mutable_buffer into, boost::system::error_code& ec);
  size_t send(std::span<const boost::asio::const_buffer> parts, boost::system::error_code& ec);
  // The same for a stream's pieces, as many as one gathered system call takes on a plain
  // connection (Asio's writes pass at most 64 buffers; a stream's batch holds up to 1024).
  size_t sendGathered(std::span<const iovec> parts, boost::system::error_code& ec);
  // Ends our side of the connection (after telling a TLS peer so).
  void shutDownSending();

  // Idle until the next request's first bytes are in the workspace's buffer; ended when the
  // client went away.
  boost::asio::awaitable<Io> readRequestStart();
  // Waits until the socket is readable, then appends what it has (`most` bytes at most) to the
  // workspace's buffer.
  boost::asio::awaitable<Io> readSome(std::optional<Clock::time_point> deadline, size_t most);
  // Appends what the socket has without waiting: wouldBlock when it had nothing after all.
  Io readReady(size_t most);
  // How much one read may append to the workspace's buffer: its free capacity, at least 4 KiB and
  // at most `most`.
  size_t readRoom(size_t most) const;
  boost::asio::awaitable<Io> writeAll(std::span<const boost::asio::const_buffer> parts,
                                      Clock::time_point deadline);
  boost::asio::awaitable<Io> wait(boost::asio::socket_base::wait_type type,
                                  std::optional<Clock::time_point> deadline);
  boost::asio::awaitable<void> lingeringClose();

  bool enterIdle(bool answered);
  bool enterActive();
  void takeWorkspace();
  void releaseWorkspace();
  void shutDownSocket();

  boost::asio::ip::tcp::socket socket_;
  std::unique_ptr<TlsSession> tls_;  // on a TLS connection only, made on its loop
  boost::asio::steady_timer timer_;  // the deadline of the current wait
  // Another thread cancels it, through the loop, to resume the connection; a stream sets it to
  // when its step is next due.
  boost::asio::steady_timer wake_;
  // How another thread wakes the connection without keeping it (or its loop) alive: a wake that
  // comes after the connection has gone does nothing.
  class Remote : public std::enable_shared_from_this<Remote> {
   public:
    explicit Remote(Connection* connection) : connection_(connection) {}
    // Cancels `wake_` on the connection's loop, if the connection still exists.
    void wake();
    // Called by the connection as it goes.
    void forget();

   private:
    std::mutex mutex_;
    Connection* connection_;
  };
  const std::shared_ptr<Remote> remote_;
  const boost::asio::ip::address clientAddress_;  // handed to the handler with each request
  EventLoop& loop_;
  const ConnectionServices& services_;
  std::unique_ptr<Workspace> workspace_;
  std::atomic<Clock::rep> idleSince_;
  // The socket waits of a stream: armed, and fired since last looked at.
  struct StreamWaits {
    bool readArmed = false;
    bool writeArmed = false;
    bool readable = false;
    bool writable = false;
  } streamWaits_;
  bool hasStreamTurn_ = false;  // the loop's stream turn was handed over to it
  uint64_t waitNumber_ = 0;  // the wait the armed timer is for
  bool waitExpired_ = false;
};

}  // namespace http
