#include "http/server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "base/descriptor_limit.h"
#include "base/log.h"
#include "base/text.h"
#include "base/throttled_log.h"
#include "http/request_reader.h"
#include "http/response_writer.h"
#include "http/stream_sink.h"
#include "http/timed_read.h"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// A connection as the shutdown and the connection bound see it. Guarded by State::mutex.
struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  bool active = false;   // between the first byte of a request and the end of its answer
  bool cut = false;      // the socket was shut down by the server
  bool streaming = false;  // sending a streamed answer: cut at shutdown, never evicted
  std::function<void()> wakeOnCut;  // the stream function's wake, called by the cut
  Clock::time_point idleSince = Clock::now();
};

// Shuts our side down and reads what the client still sends for a short while, so that the last
// answer is not lost to a reset caused by unread input.
void lingeringClose(tcp::socket& socket) {
  int fd = socket.native_handle();
  ::shutdown(fd, SHUT_WR);
  timeval wait{0, 500 * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char sink[16 * 1024];
  size_t total = 0;
  while (total < 1024 * 1024) {
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
}

// Answers a request the server refuses itself, then ends the connection.
void refuse(tcp::socket& socket, int status, std::string_view message) {
  Response refusal;
  writeError(refusal, status, message);
  std::string head;
  writeResponseHead(refusal, ResponseFraming{.close = true}, head);
  std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(refusal.body)};
  beast::error_code ec;
  asio::write(socket, parts, ec);
  lingeringClose(socket);
}

std::string remoteText(const tcp::socket& socket) {
  beast::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return "unknown peer";
  return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

// The decimal port of a ":PORT" listen address.
std::optional<uint16_t> parseListenPort(std::string_view address) {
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

struct Server::State : std::enable_shared_from_this<Server::State> {
  State(Handler h, ServerOptions o)
      : handler(std::move(h)), options(withDefaults(std::move(o))), acceptor(io) {}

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
  asio::io_context io;  // never run: all sockets are used with blocking calls
  tcp::acceptor acceptor;
  uint16_t port = 0;

  std::mutex mutex;
  std::condition_variable changed;
  bool shuttingDown = false;
  bool serving = false;
  std::set<std::shared_ptr<Connection>> connections;
  size_t uncut = 0;  // connections not yet shut down by the server: what the bound counts

  base::ThrottledLog acceptErrors;
  base::ThrottledLog refusals;
  base::ThrottledLog threadFailures;

  bool admit(tcp::socket socket);
  void runConnection(const std::shared_ptr<Connection>& connection);
  bool readRequest(tcp::socket& socket, beast::flat_buffer& buffer, RequestReader& reader);
  void refuseRequest(tcp::socket& socket, RequestLimit limit, int status, std::string_view message);
  void refuseMalformed(tcp::socket& socket, std::string_view message);
  bool markIdle(Connection& connection);
  bool markActive(Connection& connection);
  bool finishRequest(Connection& connection);
  void stream(const std::shared_ptr<Connection>& connection, Response& response, bool headRequest);
  void stopListeningLocked();
  void cutLocked(Connection& connection);
  bool evictLongestIdleLocked();
  void closeIdleLocked();
  void cutAllLocked();
  void remove(const std::shared_ptr<Connection>& connection);
};

void Server::State::stopListeningLocked() {
  shuttingDown = true;
  if (!acceptor.is_open()) return;
  if (serving) {
    // Wakes the accepting thread, which closes the listener itself.
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);
  } else {
    beast::error_code ignored;
    acceptor.close(ignored);
  }
}

bool Server::State::markIdle(Connection& connection) {
  std::lock_guard lock(mutex);
  connection.active = false;
  return !shuttingDown && !connection.cut;
}

bool Server::State::markActive(Connection& connection) {
  std::lock_guard lock(mutex);
  if (connection.cut) return false;
  connection.active = true;
  return true;
}

bool Server::State::finishRequest(Connection& connection) {
  std::lock_guard lock(mutex);
  connection.active = false;
  connection.idleSince = Clock::now();
  return !shuttingDown && !connection.cut;
}

// Shuts the socket down, which wakes its thread from any read; the thread then removes it.
void Server::State::cutLocked(Connection& connection) {
  if (connection.cut) return;
  connection.cut = true;
  --uncut;
  ::shutdown(connection.socket.native_handle(), SHUT_RDWR);
  if (connection.wakeOnCut) std::exchange(connection.wakeOnCut, nullptr)();
}

bool Server::State::evictLongestIdleLocked() {
  Connection* victim = nullptr;
  for (const auto& connection : connections) {
    if (connection->active || connection->cut) continue;
    if (victim == nullptr || connection->idleSince < victim->idleSince) victim = connection.get();
  }
  if (victim == nullptr) return false;
  ServerStats::add(stats.connectionsEvicted);
  cutLocked(*victim);
  return true;
}

void Server::State::closeIdleLocked() {
  for (const auto& connection : connections) {
    if (!connection->active || connection->streaming) cutLocked(*connection);
  }
}

void Server::State::cutAllLocked() {
  for (const auto& connection : connections) cutLocked(*connection);
}

void Server::State::remove(const std::shared_ptr<Connection>& connection) {
  {
    std::lock_guard lock(mutex);
    if (!connection->cut) --uncut;
    connections.erase(connection);
  }
  // The socket is closed only once no other thread can reach it through the set.
  beast::error_code ignored;
  connection->socket.close(ignored);
  changed.notify_all();
}

// Reads the next request, whose first byte is in `buffer`, answering "100 Continue" when the
// client waits for it. Returns false when the connection is to end: the client went away or
// stalled (closed without an answer), or the request was refused (answered here).
bool Server::State::readRequest(tcp::socket& socket, beast::flat_buffer& buffer,
                                RequestReader& reader) {
  const ServerLimits& limits = options.limits;
  const Clock::time_point headerDeadline = Clock::now() + limits.headerTimeout;
  for (;;) {
    const auto* data = static_cast<const char*>(buffer.data().data());
    size_t consumed = 0;
    RequestReader::Progress progress = reader.feed({data, buffer.size()}, consumed);
    buffer.consume(consumed);
    switch (progress) {
      case RequestReader::Progress::complete:
        return true;
      case RequestReader::Progress::headerComplete:
        if (reader.expectsContinue() && reader.version() >= 11) {
          beast::error_code ec;
          asio::write(socket, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), ec);
          if (ec) return false;
        }
        continue;
      case RequestReader::Progress::needMore:
        break;
      case RequestReader::Progress::headerTooLarge:
        refuseRequest(socket, RequestLimit::header, 431, "431 Request Header Fields Too Large");
        return false;
      case RequestReader::Progress::trailerTooLarge:
        refuseRequest(socket, RequestLimit::trailer, 431, "431 Request Header Fields Too Large");
        return false;
      case RequestReader::Progress::bodyTooLarge:
        refuseRequest(socket, RequestLimit::body, 413, "413 Request Entity Too Large");
        return false;
      case RequestReader::Progress::chunkLineTooLong:
        refuseRequest(socket, RequestLimit::chunkLine, 400, "400 Bad Request");
        return false;
      case RequestReader::Progress::malformed:
        refuseMalformed(socket, "400 Bad Request");
        return false;
    }
    Clock::time_point deadline = reader.headerComplete() ? Clock::now() + limits.bodyReadTimeout
                                                         : headerDeadline;
    const ReadOutcome outcome = readSome(socket, buffer, deadline);
    if (outcome == ReadOutcome::timedOut) ServerStats::add(stats.stalledRequests);
    if (outcome != ReadOutcome::data) return false;
  }
}

void Server::State::refuseRequest(tcp::socket& socket, RequestLimit limit, int status,
                                  std::string_view message) {
  ServerStats::add(stats.limitHit(limit));
  refuse(socket, status, message);
}

void Server::State::refuseMalformed(tcp::socket& socket, std::string_view message) {
  ServerStats::add(stats.malformedRequests);
  refuse(socket, 400, message);
}

void Server::State::runConnection(const std::shared_ptr<Connection>& connection) {
  tcp::socket& socket = connection->socket;
  beast::flat_buffer buffer;
  Request request;
  Response response;
  std::string head;
  beast::error_code ec;

  for (;;) {
    if (buffer.size() == 0) {
      // Idle until the first byte of the next request arrives, for as long as the client likes.
      if (!markIdle(*connection)) break;
      if (readSome(socket, buffer, std::nullopt) != ReadOutcome::data) break;
    }
    if (!markActive(*connection)) break;

    RequestReader reader(request);
    if (!readRequest(socket, buffer, reader)) break;
    if (base::text::findMalformedEscape(request.path)) {
      refuseMalformed(socket, "400 Bad Request");
      break;
    }
    if (reader.version() >= 11 && !request.header("Host")) {
      refuseMalformed(socket, "400 Bad Request: missing required Host header");
      break;
    }

    response.status = 200;
    response.headers.clear();
    response.body.clear();
    response.sharedBody.reset();
    response.stream = nullptr;
    try {
      handler(request, response);
    } catch (const std::exception& e) {
      base::logLine(fmt::format("http: panic serving {}: {}", remoteText(socket), e.what()));
      break;
    } catch (...) {
      base::logLine(fmt::format("http: panic serving {}: unknown exception", remoteText(socket)));
      break;
    }

    if (response.stream) {
      stream(connection, response, request.method == "HEAD");
      break;
    }

    bool keepAlive = reader.keepAlive();
    bool close = !keepAlive;
    {
      std::lock_guard lock(mutex);
      if (shuttingDown || connection->cut) close = true;
    }
    ResponseFraming framing{.headRequest = request.method == "HEAD",
                            .close = close,
                            .keepAliveHttp10 = keepAlive && reader.version() < 11};
    writeResponseHead(response, framing, head);
    if (sendsBody(response, framing)) {
      const std::string_view body = response.bodyBytes();
      std::array<asio::const_buffer, 2> parts{asio::buffer(head),
                                              asio::buffer(body.data(), body.size())};
      asio::write(socket, parts, ec);
    } else {
      asio::write(socket, asio::buffer(head), ec);
    }
    if (ec || close || !finishRequest(*connection)) break;
  }
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  remove(connection);
}

// Sends a streamed answer: the header block, then the connection belongs to the stream function
// until it returns; the connection ends after it.
void Server::State::stream(const std::shared_ptr<Connection>& connection, Response& response,
                           bool headRequest) {
  {
    std::lock_guard lock(mutex);
    if (shuttingDown || connection->cut) return;
    connection->streaming = true;
  }
  std::string head;
  writeResponseHead(response, ResponseFraming{.close = true, .streamed = true}, head);
  beast::error_code ec;
  asio::write(connection->socket, asio::buffer(head), ec);
  if (ec || headRequest) return;

  std::shared_ptr<State> self = shared_from_this();
  SocketStreamSink sink(
      connection->socket.native_handle(),
      [self, connection] {
        std::lock_guard lock(self->mutex);
        return connection->cut;
      },
      [self, connection](std::function<void()> wake) {
        {
          std::lock_guard lock(self->mutex);
          if (!connection->cut) {
            connection->wakeOnCut = std::move(wake);
            return;
          }
        }
        wake();
      });
  try {
    response.stream(sink);
  } catch (const std::exception& e) {
    base::logLine(fmt::format("http: panic streaming to {}: {}", remoteText(connection->socket),
                              e.what()));
  }
  std::lock_guard lock(mutex);
  connection->wakeOnCut = nullptr;
}

// Takes a new connection in, within the connection bound, and starts its thread. Returns false,
// dropping the connection, once the server is shutting down.
bool Server::State::admit(tcp::socket socket) {
  auto connection = std::make_shared<Connection>(std::move(socket));
  bool admitted = false;
  {
    std::lock_guard lock(mutex);
    if (shuttingDown) return false;
    if (uncut < options.limits.maxConnections || evictLongestIdleLocked()) {
      connections.insert(connection);
      ++uncut;
      admitted = true;
    }
  }
  if (!admitted) {
    ServerStats::add(stats.refusedAtBound);
    refusals.report(fmt::format(
        "http: {} connections, none of them idle: closed the new connection from {}",
        options.limits.maxConnections, remoteText(connection->socket)));
    beast::error_code ignored;
    connection->socket.close(ignored);
    return true;
  }
  std::shared_ptr<State> self = shared_from_this();
  base::Status started = options.startThread([self, connection] { self->runConnection(connection); });
  if (!started) {
    ServerStats::add(stats.refusedWithoutThread);
    threadFailures.report(fmt::format("http: cannot start a thread for {}: {}; connection closed",
                                      remoteText(connection->socket), started.error()));
    remove(connection);
  }
  return true;
}

Server::Server(Handler handler, ServerOptions options)
    : state_(std::make_shared<State>(std::move(handler), std::move(options))) {}

Server::~Server() {
  std::unique_lock lock(state_->mutex);
  state_->stopListeningLocked();
  state_->cutAllLocked();
  state_->changed.wait(lock, [&] { return state_->connections.empty() && !state_->serving; });
}

base::Status Server::listen(std::string_view address) {
  const std::optional<uint16_t> port = parseListenPort(address);
  if (!port) {
    return base::Error{fmt::format("listen tcp: address {}: invalid listen address, want \":PORT\"",
                                   address)};
  }
  std::lock_guard lock(state_->mutex);
  if (state_->acceptor.is_open()) return base::Error{"listen tcp: server already listening"};
  beast::error_code ec;
  tcp::acceptor& acceptor = state_->acceptor;
  // Every local address: an IPv6 socket that also takes IPv4, or IPv4 alone on hosts without IPv6.
  acceptor.open(tcp::v6(), ec);
  if (!ec) {
    acceptor.set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v6::any(), *port), ec);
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
  state_->port = acceptor.local_endpoint().port();
  return {};
}

uint16_t Server::port() const {
  std::lock_guard lock(state_->mutex);
  return state_->port;
}

base::Status Server::serve() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->shuttingDown) return {};
    if (!state_->acceptor.is_open()) return base::Error{"serve: the server is not listening"};
    state_->serving = true;
  }
  std::shared_ptr<State> state = state_;
  auto backoff = std::chrono::milliseconds(0);
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = state->acceptor.accept(ec);
    if (ec) {
      {
        std::lock_guard lock(state->mutex);
        if (state->shuttingDown) break;
      }
      // Transient failures (out of descriptors, aborted handshakes) are retried with a back-off.
      ServerStats::add(state->stats.acceptErrors);
      backoff = backoff.count() == 0 ? std::chrono::milliseconds(5)
                                     : std::min(backoff * 2, std::chrono::milliseconds(1000));
      state->acceptErrors.report(
          fmt::format("http: Accept error: {}; retrying in {}ms", ec.message(), backoff.count()));
      std::this_thread::sleep_for(backoff);
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    socket.set_option(tcp::no_delay(true), ec);
    if (!state->admit(std::move(socket))) break;
  }
  {
    std::lock_guard lock(state->mutex);
    beast::error_code ignored;
    state->acceptor.close(ignored);
    state->serving = false;
  }
  state->changed.notify_all();
  return {};
}

base::Status Server::shutdown(std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  std::unique_lock lock(state_->mutex);
  state_->stopListeningLocked();
  auto interval = std::chrono::milliseconds(1);
  for (;;) {
    state_->closeIdleLocked();
    if (state_->connections.empty() && !state_->serving) return {};
    auto now = std::chrono::steady_clock::now();
    if (now >= end) return base::Error{"context deadline exceeded"};
    // Look again after the interval, or at the deadline if that comes first.
    auto wake = std::min(now + interval, end);
    state_->changed.wait_until(lock, wake);
    interval = std::min(interval * 2, std::chrono::milliseconds(500));
  }
}

}  // namespace http
