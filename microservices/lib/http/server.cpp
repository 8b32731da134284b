/*
 * Opens the listening socket, accepts connections with blocking calls on the thread that runs
 * serve(), and hands each one to an event loop where its coroutine runs. The listener's state and
 * the connection table share one mutex, and the table's condition variable signals changes to
 * whoever waits for the server to empty. listen() has to succeed before serve(). Shutdown and
 * destruction both set a flag and wake the accepting thread, then wait until that thread has left
 * and no connection remains.
 */
#include "http/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core/error.hpp>

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/descriptor_limit.h"
#include "base/text.h"
#include "base/throttled_log.h"
#include "http/connection.h"
#include "http/connection_table.h"
#include "http/event_loops.h"
#include "http/tls_context.h"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// The decimal port of a ":PORT" listen address.
std::optional<uint16_t> parseListenPort(std::string_view address) {
  // Two to six characters means one to five digits, so the value stays at 99999 or below and
  // cannot overflow before the range check. ":0" is accepted and gives 0.
  if (!address.starts_with(':') || address.size() < 2 || address.size() > 6) return std::nullopt;
  unsigned value = 0;
  for (char c : address.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

// Everything serve() and the connections share. Member order matters, since members are
// initialised in declaration order: `options` must have its stats filled in before `stats` and
// `table` refer to them, `services` is built from the four members it names, and `acceptor` needs
// `io`.
struct Server::State {
  State(Handler h, ServerOptions o)
      : handler(std::move(h)),
        options(withDefaults(std::move(o))),
        table(options.limits.maxConnections, *options.stats),
        services{handler, options, table, handshakeFailures},
        loops(options.loops, options.startThread),
        acceptor(io) {}

  // The options with the connection bound derived where it is 0, and counts kept where none are.
  static ServerOptions withDefaults(ServerOptions options) {
    if (options.limits.maxConnections == 0) {
      options.limits.maxConnections = connectionBoundFor(base::softDescriptorLimit());
    }
    if (!options.stats) options.stats = std::make_shared<ServerStats>();
    return options;
  }

  Handler handler;
  ServerOptions options;
  ServerStats& stats = *options.stats;
  ConnectionTable table;  // its mutex also guards the listener's state below
  base::ThrottledLog handshakeFailures;
  ConnectionServices services;
  EventLoops loops;
  asio::io_context io;  // never run: the listener is used with blocking calls
  tcp::acceptor acceptor;
  tcp protocol = tcp::v6();  // the listener's, set by listen()
  uint16_t port = 0;
  bool serving = false;

  base::ThrottledLog acceptErrors;
  base::ThrottledLog refusals;
  base::ThrottledLog threadFailures;

  bool admit(tcp::socket socket, EventLoop& loop);
  void stopListeningLocked();
};

// The caller holds table.mutex. `serving` decides who closes the acceptor: while serve() may be
// blocked in accept(), closing it from this thread would race with that call. Calling this again
// is harmless, as a closed acceptor returns early.
void Server::State::stopListeningLocked() {
  table.shuttingDown = true;
  if (!acceptor.is_open()) return;
  if (serving) {
    // Wakes the accepting thread, which closes the listener itself.
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);
  } else {
    beast::error_code ignored;
    acceptor.close(ignored);
  }
}

// Takes a new connection in, within the connection bound, and starts serving it on its loop.
// Returns false, dropping the connection, once the server is shutting down.
bool Server::State::admit(tcp::socket socket, EventLoop& loop) {
  auto connection = std::make_shared<Connection>(std::move(socket), loop, services);
  bool admitted = false;
  {
    // The flag is tested and the connection registered under one lock. A shutdown therefore either
    // finds the connection in the table or has already set the flag that turns it away here.
    std::lock_guard lock(table.mutex);
    if (table.shuttingDown) return false;
    admitted = table.admitLocked(connection);
  }
  if (!admitted) {
    ServerStats::add(stats.refusedAtBound);
    refusals.report(fmt::format(
        "http: {} connections, none of them idle: closed the new connection from {}",
        options.limits.maxConnections, connection->remoteText()));
    connection->closeSocket();
    // True tells serve() to go on accepting, not that this connection was served.
    return true;
  }
  base::Status started = loops.start(loop);
  if (!started) {
    ServerStats::add(stats.refusedWithoutThread);
    threadFailures.report(fmt::format("http: cannot start a thread for {}: {}; connection closed",
                                      connection->remoteText(), started.error()));
    // The connection was already registered above. Left in the table, it would keep shutdown() and
    // the destructor waiting for a connection that no coroutine will ever end.
    table.remove(connection);
    return true;
  }
  asio::co_spawn(loop.io, connection->serve(), asio::detached);
  return true;
}

Server::Server(Handler handler, ServerOptions options)
    : state_(std::make_shared<State>(std::move(handler), std::move(options))) {}

// The loops are stopped only after the wait, because the connections' coroutines run on them and
// need them to finish. The lock is released before that.
Server::~Server() {
  {
    std::unique_lock lock(state_->table.mutex);
    state_->stopListeningLocked();
    state_->table.cutAllLocked();
    state_->table.changed.wait(
        lock, [&] { return state_->table.connections.empty() && !state_->serving; });
  }
  state_->loops.stop();
}

base::Status Server::listen(std::string_view address) {
  const std::optional<uint16_t> port = parseListenPort(address);
  if (!port) {
    return base::Error{fmt::format("listen tcp: address {}: invalid listen address, want \":PORT\"",
                                   address)};
  }
  std::lock_guard lock(state_->table.mutex);
  if (state_->acceptor.is_open()) return base::Error{"listen tcp: server already listening"};
  beast::error_code ec;
  tcp::acceptor& acceptor = state_->acceptor;
  // Every local address: an IPv6 socket that also takes IPv4, or IPv4 alone on hosts without IPv6.
  acceptor.open(tcp::v6(), ec);
  if (!ec) {
    acceptor.set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v6::any(), *port), ec);
    // A port in use keeps the acceptor open on purpose: the IPv4 attempt below is then skipped and
    // the error is reported. Any other failure closes it, which lets IPv4 be tried.
    if (ec && ec != asio::error::address_in_use) {
      beast::error_code ignored;
      acceptor.close(ignored);
    }
  }
  if (!acceptor.is_open()) {
    ec.clear();
    acceptor.open(tcp::v4(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::any(), *port), ec);
  }
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    return base::Error{
        fmt::format("listen tcp {}: bind: {}", address, base::text::lowerFirst(ec.message()))};
  }
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    return base::Error{
        fmt::format("listen tcp {}: listen: {}", address, base::text::lowerFirst(ec.message()))};
  }
  // Read back from the socket, since port 0 lets the system choose and the protocol may be IPv4
  // after the fallback. serve() needs the protocol to adopt accepted descriptors.
  state_->port = acceptor.local_endpoint().port();
  state_->protocol = acceptor.local_endpoint().protocol();
  return {};
}

uint16_t Server::port() const {
  std::lock_guard lock(state_->table.mutex);
  return state_->port;
}

base::Status Server::serve() {
  {
    std::lock_guard lock(state_->table.mutex);
    // A shutdown that came before serve() counts as a normal end, not as a missing listener.
    if (state_->table.shuttingDown) return {};
    if (!state_->acceptor.is_open()) return base::Error{"serve: the server is not listening"};
    state_->serving = true;
  }
  // This copy keeps the state alive to the end of the function. Once `serving` is false the
  // destructor may finish, while notify_all() below still uses the table.
  std::shared_ptr<State> state = state_;
  auto backoff = std::chrono::milliseconds(0);
  for (;;) {
    beast::error_code ec;
    tcp::socket accepted = state->acceptor.accept(ec);
    if (ec) {
      {
        std::lock_guard lock(state->table.mutex);
        if (state->table.shuttingDown) break;
      }
      // Transient failures (out of descriptors, aborted handshakes) are retried with a back-off.
      ServerStats::add(state->stats.acceptErrors);
      // Consecutive failures wait 5, 10, 20 and so on up to 640 ms, then 1000 ms each time; one
      // successful accept resets this to zero.
      backoff = backoff.count() == 0 ? std::chrono::milliseconds(5)
                                     : std::min(backoff * 2, std::chrono::milliseconds(1000));
      state->acceptErrors.report(
          fmt::format("http: Accept error: {}; retrying in {}ms", ec.message(), backoff.count()));
      std::this_thread::sleep_for(backoff);
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    accepted.set_option(tcp::no_delay(true), ec);
    // The loop is chosen once the connection is there, by the loops' state at that moment.
    EventLoop& loop = state->loops.next();
    // The accepted socket belongs to the acceptor's io_context, which never runs. Its descriptor
    // is released and given to a new socket on the chosen loop, where asynchronous operations can
    // complete.
    const int descriptor = accepted.release(ec);
    if (ec) continue;
    tcp::socket socket(loop.io);
    socket.assign(state->protocol, descriptor, ec);
    // After release() no object owns the descriptor, so a failed assign has to close it by hand or
    // it would leak.
    if (ec) {
      ::close(descriptor);
      continue;
    }
    if (!state->admit(std::move(socket), loop)) break;
  }
  {
    // Closing the listener and clearing `serving` happen under one lock, so a waiter that sees
    // `serving` false also finds the acceptor closed.
    std::lock_guard lock(state->table.mutex);
    beast::error_code ignored;
    state->acceptor.close(ignored);
    state->serving = false;
  }
  state->table.changed.notify_all();
  return {};
}

base::Status Server::shutdown(std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  std::unique_lock lock(state_->table.mutex);
  state_->stopListeningLocked();
  auto interval = std::chrono::milliseconds(1);
  for (;;) {
    // Repeated on each round, because a connection that was busy last time may have become idle
    // since. Even a zero deadline gets one such pass before the error. After a timeout the
    // remaining connections are left running, and shutdown() can be called again.
    state_->table.closeIdleLocked();
    if (state_->table.connections.empty() && !state_->serving) return {};
    auto now = std::chrono::steady_clock::now();
    if (now >= end) return base::Error{"context deadline exceeded"};
    // Look again after the interval, or at the deadline if that comes first.
    auto wake = std::min(now + interval, end);
    // Waiting releases the mutex, which connections need to leave the table and serve() needs to
    // clear `serving`.
    state_->table.changed.wait_until(lock, wake);
    interval = std::min(interval * 2, std::chrono::milliseconds(500));
  }
}

}  // namespace http
