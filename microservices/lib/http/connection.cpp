#include "http/connection.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "http/response_writer.h"
#include "http/stream.h"
#include "http/tls_context.h"
#include "http/tls_session.h"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// Room offered to one read: at least this much, at most the larger bound.
constexpr size_t kMinRead = 4 * 1024;
constexpr size_t kMaxRead = 64 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// Parts of one answer: its header block and its body.
constexpr size_t kMaxParts = 2;

constexpr auto kAwait = asio::use_awaitable;

asio::ip::address remoteAddress(const tcp::socket& socket) {
  beast::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  return ec ? asio::ip::address() : endpoint.address();
}

// Marks the loop as inside a handler for the scope's duration.
struct HandlerMark {
  explicit HandlerMark(EventLoop& loop) : loop(loop) {
    loop.inHandler.store(true, std::memory_order_relaxed);
  }
  ~HandlerMark() { loop.inHandler.store(false, std::memory_order_relaxed); }
  EventLoop& loop;
};

}  // namespace

Connection::Connection(tcp::socket socket, EventLoop& loop, const ConnectionServices& services)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      wake_(socket_.get_executor()),
      remote_(std::make_shared<Remote>(this)),
      clientAddress_(remoteAddress(socket_)),
      loop_(loop),
      services_(services),
      idleSince_(Clock::now().time_since_epoch().count()) {
  beast::error_code ignored;
  socket_.non_blocking(true, ignored);
  ++loop_.connections;
}

Connection::~Connection() {
  remote_->forget();
  --loop_.connections;
}

void Connection::Remote::wake() {
  std::lock_guard lock(mutex_);
  if (connection_ == nullptr) return;
  // Posted while the connection, and so its loop, is known to exist; the loop resolves the
  // pointer again when it runs the wake.
  asio::post(connection_->socket_.get_executor(), [self = shared_from_this()] {
    std::lock_guard lock(self->mutex_);
    if (self->connection_ != nullptr) self->connection_->wake_.cancel();
  });
}

void Connection::Remote::forget() {
  std::lock_guard lock(mutex_);
  connection_ = nullptr;
}

std::string Connection::remoteText() const {
  beast::error_code ec;
  auto endpoint = socket_.remote_endpoint(ec);
  if (ec) return "unknown peer";
  return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

void Connection::shutDownSocket() {
  ::shutdown(socket_.native_handle(), SHUT_RDWR);
  if (wakeOnCut) std::exchange(wakeOnCut, nullptr)();
}

void Connection::closeSocket() {
  beast::error_code ignored;
  socket_.close(ignored);
}

asio::awaitable<void> Connection::serve() {
  std::shared_ptr<Connection> self = shared_from_this();
  try {
    if (!services_.options.tls || co_await handshake()) co_await serveRequests();
  } catch (const std::exception& e) {
    base::logLine(fmt::format("http: connection from {} failed: {}", remoteText(), e.what()));
  }
  releaseWorkspace();
  shutDownSending();
  services_.table.remove(self);
}

// Completes the TLS handshake within its time limit. False when it failed or did not finish in
// time (counted and logged) or the server cut the connection meanwhile.
asio::awaitable<bool> Connection::handshake() {
  tls_ = std::make_unique<TlsSession>(services_.options.tls->current(), socket_.native_handle());
  const auto deadline = Clock::now() + services_.options.limits.handshakeTimeout;
  for (;;) {
    Io ready = Io::ended;
    switch (tls_->handshake()) {
      case TlsSession::Step::done:
        co_return true;
      case TlsSession::Step::wantRead:
        ready = co_await wait(tcp::socket::wait_read, deadline);
        break;
      case TlsSession::Step::wantWrite:
        ready = co_await wait(tcp::socket::wait_write, deadline);
        break;
      case TlsSession::Step::failed:
        break;
    }
    if (ready == Io::done) continue;
    // Not the client's failure: the server cut the connection, or a probe checked the port.
    if (phase.load() == Phase::cut || (ready != Io::timedOut && tls_->closedUnheard())) {
      co_return false;
    }
    ServerStats::add(services_.options.stats->tlsHandshakeFailures);
    const std::string why =
        ready == Io::timedOut ? fmt::format("not done within {} ms",
                                            services_.options.limits.handshakeTimeout.count())
        : tls_->failure().empty() ? std::string("the connection failed")
                                  : tls_->failure();
    services_.handshakeFailures.report(
        fmt::format("http: TLS handshake with {} failed: {}", remoteText(), why));
    co_return false;
  }
}

size_t Connection::receive(asio::mutable_buffer into, beast::error_code& ec) {
  if (tls_) return tls_->read(into, ec);
  return socket_.read_some(into, ec);
}

size_t Connection::send(std::span<const asio::const_buffer> parts, beast::error_code& ec) {
  if (tls_) return tls_->write(parts, ec);
  return socket_.write_some(parts, ec);
}

size_t Connection::sendGathered(std::span<const iovec> parts, beast::error_code& ec) {
  if (tls_) {
    std::array<asio::const_buffer, StreamSink::Batch::kMaxPieces> buffers;
    const size_t count = std::min(parts.size(), buffers.size());
    for (size_t i = 0; i < count; ++i) buffers[i] = asio::buffer(parts[i].iov_base, parts[i].iov_len);
    return tls_->write(std::span(buffers).first(count), ec);
  }
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(parts.data());
  message.msg_iovlen = parts.size();
  for (;;) {
    const ssize_t written = ::sendmsg(socket_.native_handle(), &message, MSG_NOSIGNAL);
    if (written >= 0) {
      ec = {};
      return static_cast<size_t>(written);
    }
    if (errno != EINTR) {
      ec = beast::error_code(errno, boost::system::system_category());
      return 0;
    }
  }
}

void Connection::shutDownSending() {
  if (tls_) tls_->notifyClose();
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
}

void Connection::takeWorkspace() {
  if (!workspace_) workspace_ = loop_.workspaces.take();
}

void Connection::releaseWorkspace() {
  if (workspace_) loop_.workspaces.give(std::move(workspace_));
}

bool Connection::enterIdle(bool answered) {
  if (answered) idleSince_.store(Clock::now().time_since_epoch().count());
  Phase expected = Phase::active;
  phase.compare_exchange_strong(expected, Phase::idle);
  return phase.load() != Phase::cut && !services_.table.shuttingDown.load();
}

bool Connection::enterActive() {
  Phase expected = Phase::idle;
  return phase.compare_exchange_strong(expected, Phase::active);
}

asio::awaitable<void> Connection::serveRequests() {
  for (;;) {
    if (!workspace_ || workspace_->buffer.size() == 0) {
      if (co_await readRequestStart() != Io::done) co_return;
    }
    if (!enterActive()) co_return;

    RequestReader reader(workspace_->request);
    if (!co_await readRequest(reader)) co_return;
    const Request& request = workspace_->request;
    if (base::text::findMalformedEscape(request.path)) {
      co_await refuseMalformed("400 Bad Request");
      co_return;
    }
    if (reader.version() >= 11 && !request.header("Host")) {
      co_await refuseMalformed("400 Bad Request: missing required Host header");
      co_return;
    }

    workspace_->request.clientAddress = clientAddress_;
    Response& response = workspace_->response;
    response.status = 200;
    response.headers.clear();
    response.body.clear();
    response.sharedBody.reset();
    response.stream = nullptr;
    response.deferred.reset();
    try {
      const HandlerMark mark(loop_);
      StreamTurns::ofThisThread().requestSeen();
      services_.handler(workspace_->request, response);
    } catch (const std::exception& e) {
      base::logLine(fmt::format("http: panic serving {}: {}", remoteText(), e.what()));
      co_return;
    } catch (...) {
      base::logLine(fmt::format("http: panic serving {}: unknown exception", remoteText()));
      co_return;
    }
    if (response.deferred) {
      const std::shared_ptr<DeferredState> pending = std::move(response.deferred);
      std::unique_ptr<Response> answer = co_await awaitDeferred(*pending);
      if (!answer) co_return;  // cut while it waited
      response = std::move(*answer);
    }
    if (response.stream) {
      co_await stream(response, request.method == "HEAD");
      co_return;
    }

    const bool keepAlive = reader.keepAlive();
    const bool close =
        !keepAlive || services_.table.shuttingDown.load() || phase.load() == Phase::cut;
    const ResponseFraming framing{.headRequest = request.method == "HEAD",
                                  .close = close,
                                  .keepAliveHttp10 = keepAlive && reader.version() < 11};
    writeResponseHead(response, framing, workspace_->head);
    const std::string_view body = sendsBody(response, framing) ? response.bodyBytes() : "";
    const std::array<asio::const_buffer, 2> parts{asio::buffer(workspace_->head),
                                                  asio::buffer(body.data(), body.size())};
    const auto deadline = Clock::now() + services_.options.limits.answerTimeout;
    if (co_await writeAll(parts, deadline) != Io::done || close || !enterIdle(true)) co_return;
  }
}

// Idles until the first bytes of the next request arrive, for as long as the client likes. While
// its loop's connections hold few workspaces, a plain connection keeps its own and has the loop
// read into it when the bytes come: one system call, where waiting to be readable and then reading
// make two (re-arming the wait is one). Otherwise it holds no buffer while idle.
asio::awaitable<Connection::Io> Connection::readRequestStart() {
  if (!tls_ && workspace_ && loop_.workspaces.mayKeepIdle(*workspace_)) {
    beast::flat_buffer& buffer = workspace_->buffer;
    beast::error_code ec;
    const size_t n = co_await socket_.async_read_some(buffer.prepare(readRoom(kMaxRead)),
                                                      asio::redirect_error(kAwait, ec));
    if (ec || n == 0) co_return Io::ended;
    buffer.commit(n);
    co_return Io::done;
  }
  releaseWorkspace();
  for (;;) {
    if (co_await wait(tcp::socket::wait_read, std::nullopt) != Io::done) co_return Io::ended;
    takeWorkspace();
    const Io got = readReady(kMaxRead);
    if (got != Io::wouldBlock) co_return got;
  }
}

// Reads the rest of the request whose first bytes are in the buffer, answering "100 Continue"
// when the client waits for it. False when the connection is to end: the client went away or
// stalled (closed without an answer), or the request was refused (answered here).
asio::awaitable<bool> Connection::readRequest(RequestReader& reader) {
  const ServerLimits& limits = services_.options.limits;
  ServerStats& stats = *services_.options.stats;
  const Clock::time_point headerDeadline = Clock::now() + limits.headerTimeout;
  beast::flat_buffer& buffer = workspace_->buffer;
  for (;;) {
    const auto* data = static_cast<const char*>(buffer.data().data());
    size_t consumed = 0;
    const RequestReader::Progress progress = reader.feed({data, buffer.size()}, consumed);
    buffer.consume(consumed);
    switch (progress) {
      case RequestReader::Progress::complete:
        co_return true;
      case RequestReader::Progress::headerComplete:
        if (reader.expectsContinue() && reader.version() >= 11) {
          const asio::const_buffer part = asio::buffer(kContinue);
          const auto deadline = Clock::now() + limits.answerTimeout;
          if (co_await writeAll({&part, 1}, deadline) != Io::done) co_return false;
        }
        continue;
      case RequestReader::Progress::needMore:
        break;
      case RequestReader::Progress::headerTooLarge:
        co_await refuseForLimit(RequestLimit::header, 431, "431 Request Header Fields Too Large");
        co_return false;
      case RequestReader::Progress::trailerTooLarge:
        co_await refuseForLimit(RequestLimit::trailer, 431, "431 Request Header Fields Too Large");
        co_return false;
      case RequestReader::Progress::bodyTooLarge:
        co_await refuseForLimit(RequestLimit::body, 413, "413 Request Entity Too Large");
        co_return false;
      case RequestReader::Progress::chunkLineTooLong:
        co_await refuseForLimit(RequestLimit::chunkLine, 400, "400 Bad Request");
        co_return false;
      case RequestReader::Progress::malformed:
        co_await refuseMalformed("400 Bad Request");
        co_return false;
    }
    const Clock::time_point deadline =
        reader.headerComplete() ? Clock::now() + limits.bodyReadTimeout : headerDeadline;
    const Io outcome = co_await readSome(deadline, kMaxRead);
    if (outcome == Io::timedOut) ServerStats::add(stats.stalledRequests);
    if (outcome != Io::done) co_return false;
  }
}

asio::awaitable<void> Connection::refuseForLimit(RequestLimit limit, int status,
                                                 std::string_view message) {
  ServerStats::add(services_.options.stats->limitHit(limit));
  co_await refuse(status, message);
}

asio::awaitable<void> Connection::refuseMalformed(std::string_view message) {
  ServerStats::add(services_.options.stats->malformedRequests);
  co_await refuse(400, message);
}

// Answers a request the server refuses itself; the connection ends after it.
asio::awaitable<void> Connection::refuse(int status, std::string_view message) {
  Response refusal;
  writeError(refusal, status, message);
  std::string head;
  writeResponseHead(refusal, ResponseFraming{.close = true}, head);
  const std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(refusal.body)};
  const auto deadline = Clock::now() + services_.options.limits.answerTimeout;
  if (co_await writeAll(parts, deadline) == Io::done) co_await lingeringClose();
}

// Shuts our side down and reads what the client still sends, within the linger bounds, so that
// the answer is not lost to a reset caused by unread input.
asio::awaitable<void> Connection::lingeringClose() {
  shutDownSending();
  const ServerLimits& limits = services_.options.limits;
  const Clock::time_point deadline = Clock::now() + limits.lingerTimeout;
  beast::flat_buffer& buffer = workspace_->buffer;
  for (size_t left = limits.lingerBytes; left > 0;) {
    buffer.clear();
    if (co_await readSome(deadline, left) != Io::done) break;
    left -= std::min(left, buffer.size());
  }
}

asio::awaitable<Connection::Io> Connection::readSome(std::optional<Clock::time_point> deadline,
                                                     size_t most) {
  for (;;) {
    const Io ready = co_await wait(tcp::socket::wait_read, deadline);
    if (ready != Io::done) co_return ready;
    const Io got = readReady(most);
    if (got != Io::wouldBlock) co_return got;
  }
}

size_t Connection::readRoom(size_t most) const {
  const beast::flat_buffer& buffer = workspace_->buffer;
  return std::min(std::max(buffer.capacity() - buffer.size(), kMinRead), most);
}

Connection::Io Connection::readReady(size_t most) {
  beast::flat_buffer& buffer = workspace_->buffer;
  beast::error_code ec;
  const size_t n = receive(buffer.prepare(readRoom(most)), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return Io::wouldBlock;
  if (ec || n == 0) return Io::ended;
  buffer.commit(n);
  return Io::done;
}

asio::awaitable<Connection::Io> Connection::writeAll(std::span<const asio::const_buffer> parts,
                                                     Clock::time_point deadline) {
  std::array<asio::const_buffer, kMaxParts> rest{};
  const size_t count = std::min(parts.size(), kMaxParts);
  std::copy_n(parts.begin(), count, rest.begin());
  size_t first = 0;  // the first part not yet written in full
  for (;;) {
    while (first < count && rest[first].size() == 0) ++first;
    if (first == count) co_return Io::done;
    beast::error_code ec;
    size_t written = send(std::span(rest).subspan(first, count - first), ec);
    if (!ec) {
      for (size_t i = first; written > 0; ++i) {
        const size_t step = std::min(written, rest[i].size());
        rest[i] += step;
        written -= step;
      }
      continue;
    }
    if (ec != asio::error::would_block && ec != asio::error::try_again) co_return Io::ended;
    const Io ready = co_await wait(tcp::socket::wait_write, deadline);
    if (ready != Io::done) co_return ready;
  }
}

// Waits for the socket to become readable or writable, or for the deadline to pass. The timer
// cancels the wait; a wait's number tells a late expiry of an earlier wait apart. On a TLS
// connection the wait is for what the session needs to go on, and none when it holds bytes to read.
asio::awaitable<Connection::Io> Connection::wait(asio::socket_base::wait_type type,
                                                 std::optional<Clock::time_point> deadline) {
  if (tls_) {
    const std::optional<asio::socket_base::wait_type> needed = tls_->readinessFor(type);
    if (!needed) co_return Io::done;
    type = *needed;
  }
  if (deadline) {
    if (Clock::now() >= *deadline) co_return Io::timedOut;
    const uint64_t number = ++waitNumber_;
    waitExpired_ = false;
    timer_.expires_at(*deadline);
    timer_.async_wait([self = shared_from_this(), number](const beast::error_code& ec) {
      if (ec || number != self->waitNumber_) return;
      self->waitExpired_ = true;
      beast::error_code ignored;
      self->socket_.cancel(ignored);
    });
  }
  beast::error_code ec;
  co_await socket_.async_wait(type, asio::redirect_error(kAwait, ec));
  if (deadline) {
    ++waitNumber_;
    timer_.cancel();
    if (waitExpired_) co_return Io::timedOut;
  }
  co_return ec ? Io::ended : Io::done;
}

// Waits on the loop, holding no thread, until the deferred answer is finished or the server cuts
// the connection (then nullptr).
asio::awaitable<std::unique_ptr<Response>> Connection::awaitDeferred(DeferredState& pending) {
  // The finishing thread may run after the connection and its loop are gone: the wake holds the
  // connection only through its remote, never owning it.
  const std::function<void()> wake = [remote = remote_] { remote->wake(); };
  {
    std::lock_guard lock(services_.table.mutex);
    if (phase.load() == Phase::cut) co_return nullptr;
    wakeOnCut = wake;
  }
  // A wake left over from an earlier wait only makes it look again.
  while (pending.wakeWith(wake) && phase.load() != Phase::cut) {
    wake_.expires_at(Clock::time_point::max());
    beast::error_code ec;
    co_await wake_.async_wait(asio::redirect_error(kAwait, ec));
  }
  {
    std::lock_guard lock(services_.table.mutex);
    wakeOnCut = nullptr;
  }
  co_return pending.take();
}

// Sends a streamed answer: the header block, then the stream's queued bytes whenever the socket
// takes them, running its step on this loop when it is due; the connection ends after it.
asio::awaitable<void> Connection::stream(Response& response, bool headRequest) {
  // Taken at once, so that what the step holds goes with this answer whatever happens.
  StreamFunction step = std::exchange(response.stream, nullptr);
  Phase expected = Phase::active;
  if (services_.table.shuttingDown.load() ||
      !phase.compare_exchange_strong(expected, Phase::streaming)) {
    co_return;
  }
  std::string& head = workspace_->head;
  writeResponseHead(response, ResponseFraming{.close = true, .streamed = true}, head);
  const asio::const_buffer part = asio::buffer(head);
  const auto deadline = Clock::now() + services_.options.limits.answerTimeout;
  if (co_await writeAll({&part, 1}, deadline) != Io::done || headRequest) co_return;

  releaseWorkspace();
  const auto sink = std::make_shared<StreamSink>(
      [executor = socket_.get_executor(), weak = weak_from_this()] {
        asio::post(executor, [weak] {
          if (const auto self = weak.lock()) self->wake_.cancel();
        });
      });
  try {
    co_await pump(step, *sink);
  } catch (const std::exception& e) {
    base::logLine(fmt::format("http: panic streaming to {}: {}", remoteText(), e.what()));
  }
  sink->end();
  step = nullptr;  // what the stream holds goes before the peer sees the connection end
}

// Runs the stream: its step when due, its queued bytes written in gathered sends, until it is over,
// the peer goes away or the server cuts the connection. Each round's work is done in the loop's
// stream turn (StreamTurns).
asio::awaitable<void> Connection::pump(const StreamFunction& step, StreamSink& sink) {
  StreamTurns& turns = StreamTurns::ofThisThread();
  for (;;) {
    if (!co_await awaitStreamTurn(turns)) co_return;
    Io written = Io::done;
    {
      const StreamTurn turn(turns);
      if (sink.takeDue(Clock::now())) step(sink);
      if (sink.over() || phase.load() == Phase::cut || !drainInput()) co_return;
      written = writeQueued(sink);
    }
    if (written == Io::ended) co_return;
    if (sink.dueAt() <= Clock::now() || sink.over()) continue;
    if (!armStreamWaits(written == Io::wouldBlock)) continue;
    wake_.expires_at(sink.dueAt());
    beast::error_code ec;
    co_await wake_.async_wait(asio::redirect_error(kAwait, ec));
  }
}

// Waits for the loop's stream turn (StreamTurns): at once when it is free, else until a stream
// ending its turn hands it over, through the loop; then, holding it, until the loop may give the
// stream its work (only the holder of the turn watches the time). False when the server cut the
// connection meanwhile (a turn held is released, one handed over later is passed on).
asio::awaitable<bool> Connection::awaitStreamTurn(StreamTurns& turns) {
  const Clock::time_point readySince = Clock::now();
  beast::error_code ec;
  // A cut, or the peer leaving, ends the socket's read wait, which wakes the waits below.
  (void)armStreamWaits(false);
  hasStreamTurn_ = false;
  const bool free =
      turns.take([executor = socket_.get_executor(), weak = weak_from_this(), &turns] {
        asio::post(executor, [weak, &turns] {
          const auto self = weak.lock();
          if (!self || self->phase.load() == Phase::cut) {
            turns.release();
            if (self) self->wake_.cancel();  // to see the cut and end
            return;
          }
          self->hasStreamTurn_ = true;
          self->wake_.cancel();
        });
      });
  while (!free && !hasStreamTurn_) {
    if (phase.load() == Phase::cut) co_return false;
    wake_.expires_at(Clock::time_point::max());
    co_await wake_.async_wait(asio::redirect_error(kAwait, ec));
  }
  for (;;) {
    if (phase.load() == Phase::cut) {
      turns.release();
      co_return false;
    }
    const Clock::time_point at = turns.workAt(readySince);
    if (at <= Clock::now()) co_return true;
    wake_.expires_at(at);
    co_await wake_.async_wait(asio::redirect_error(kAwait, ec));
  }
}

// Reads and drops what the peer of a stream sends, once its socket was seen readable: it has
// nothing to say. False when it went away (or the server cut the connection).
bool Connection::drainInput() {
  if (!streamWaits_.readable) return true;
  streamWaits_.readable = false;
  std::array<char, 512> discard;
  for (;;) {
    beast::error_code ec;
    const size_t n = receive(asio::buffer(discard), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return true;
    if (ec || n == 0) return false;
  }
}

// Writes what the stream has queued, gathered (up to a batch of pieces per sendmsg: more than a
// socket write of Asio takes), until it is all out or the socket takes no more.
Connection::Io Connection::writeQueued(StreamSink& sink) {
  StreamSink::Batch batch;
  std::array<iovec, StreamSink::Batch::kMaxPieces> parts{};
  for (;;) {
    sink.peek(batch);
    if (batch.count == 0) return Io::done;
    for (size_t i = 0; i < batch.count; ++i) {
      parts[i] = iovec{const_cast<char*>(batch.pieces[i].data()), batch.pieces[i].size()};
    }
    beast::error_code ec;
    const size_t written = sendGathered(std::span(parts).first(batch.count), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return Io::wouldBlock;
    if (ec) return Io::ended;
    sink.taken(written);
  }
}

// Arms the socket waits of a stream (readable always, writable when a write would block), each of
// which wakes the loop's wait on the wake timer. False when one has fired since it was last looked
// at, so that there is no wait to do.
bool Connection::armStreamWaits(bool blocked) {
  StreamWaits& waits = streamWaits_;
  if (waits.readable || (blocked && waits.writable)) {
    waits.writable = false;
    return false;
  }
  waits.writable = false;
  if (!waits.readArmed) {
    waits.readArmed = true;
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code) {
      self->streamWaits_.readArmed = false;
      self->streamWaits_.readable = true;
      self->wake_.cancel();
    });
  }
  if (blocked && !waits.writeArmed) {
    waits.writeArmed = true;
    socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code) {
      self->streamWaits_.writeArmed = false;
      self->streamWaits_.writable = true;
      self->wake_.cancel();
    });
  }
  return true;
}

}  // namespace http
