/*
 * Opens stream connections over TCP, TLS or a Unix socket and moves bytes over them within time
 * limits. Socket::open is the way in: it connects, runs handshake for TLS and returns an object
 * that owns the descriptor. The descriptor is non-blocking from then on, so handshake, writeAll
 * and readSome rely on waitFor whenever they have to wait. Whether ssl_ is set picks between
 * OpenSSL and plain socket calls. Errors come back as a Failure whose kind tells timeouts, end of
 * stream and other faults apart.
 */
#include "redis/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/text.h"

namespace redis {
namespace {

// Used both as the idle time before the first keepalive probe and as the interval between probes.
constexpr int kKeepAliveSeconds = 300;

// The system's text for an error number, in lower case like the rest of the messages.
std::string errorText(int error) { return base::text::lowerFirst(std::strerror(error)); }

// Takes the oldest entry of the thread's OpenSSL error queue and drops the rest. The callers clear
// the queue before each SSL call, so the entry belongs to the call that just failed.
std::string opensslError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "handshake failed";
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

// Splits at the last colon, so "[::1]:6380" gives "::1" and "6380"; the brackets go because
// getaddrinfo expects the bare address. Without a colon the whole text is the host and the port is
// 6379.
void splitHostPort(const std::string& address, std::string& host, std::string& port) {
  size_t colon = address.rfind(':');
  host = address.substr(0, colon);
  port = colon == std::string::npos ? "6379" : address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
}

// Time left in whole milliseconds for poll, or nullopt for no limit. Rounding up turns 0.4 ms into
// 1, so that a wait does not end just before the deadline; a passed deadline gives 0, since a
// negative value would make poll wait for ever.
std::optional<std::chrono::milliseconds> remaining(std::optional<Clock::time_point> deadline) {
  if (!deadline) return std::nullopt;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

TlsContext::TlsContext() : ctx_(SSL_CTX_new(TLS_client_method())) {
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  SSL_CTX_set_default_verify_paths(ctx_);
  // Makes the handshake fail on a certificate chain that does not verify. The match with the host
  // is set per connection in Socket::handshake.
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  // With partial writes SSL_write may return after one record with fewer bytes than it was given;
  // writeAll advances by that count and goes on.
  SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

// SSL_set_fd leaves the descriptor with the caller, so freeing ssl_ does not close it and close is
// still needed.
Socket::~Socket() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  ::close(fd_);
}

// An error of 0 stands for the peer having ended the stream; readSome passes it for that purpose.
Failure Socket::ioFailure(const char* operation, int error) const {
  if (error == 0) return Failure{FailureKind::eof, "EOF"};
  return Failure{FailureKind::io, fmt::format("{} {}: {}", operation, description_, errorText(error))};
}

// Waits until poll reports the descriptor ready. The time left is worked out anew on each round,
// so signals that interrupt poll do not extend the wait. Error and hang-up conditions also count
// as ready: the socket call that follows reports them.
base::Result<void, Failure> Socket::waitFor(short events, std::optional<Clock::time_point> deadline,
                                            const char* operation) {
  for (;;) {
    pollfd entry{fd_, events, 0};
    auto left = remaining(deadline);
    int ready = ::poll(&entry, 1, left ? static_cast<int>(std::min<int64_t>(left->count(), INT32_MAX)) : -1);
    if (ready > 0) return {};
    if (ready == 0) {
      return base::Unexpected{
          Failure{FailureKind::timeout, fmt::format("{} {}: i/o timeout", operation, description_)}};
    }
    if (errno != EINTR) return base::Unexpected{ioFailure(operation, errno)};
  }
}

base::Result<std::unique_ptr<Socket>, Failure> Socket::open(const Options& options, Duration timeout,
                                                            const TlsContext* tls) {
  // One deadline covers the connection attempts to all addresses and the TLS handshake together.
  Clock::time_point deadline = deadlineAfter(timeout);
  auto dialFailure = [](std::string message) {
    return base::Unexpected{Failure{FailureKind::dial, std::move(message)}};
  };
  auto dialTimeout = [](const std::string& description) {
    return base::Unexpected{Failure{FailureKind::dialTimeout, fmt::format("dial {}: i/o timeout", description)}};
  };

  if (options.transport == Transport::unixSocket) {
    std::string description = "unix " + options.address;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal length is refused too, because the zeroed structure must keep a final null byte: with
    // a sun_path of 108 bytes the longest path is 107.
    if (options.address.size() >= sizeof(address.sun_path)) {
      return dialFailure(fmt::format("dial {}: socket path too long", description));
    }
    std::memcpy(address.sun_path, options.address.data(), options.address.size());
    // A local connect completes or fails at once; the socket turns non-blocking afterwards.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return dialFailure(fmt::format("dial {}: {}", description, errorText(errno)));
    // The Socket owns fd from here on, so the returns below close it.
    std::unique_ptr<Socket> socket(new Socket(fd, description));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      return dialFailure(fmt::format("dial {}: connect: {}", description, errorText(errno)));
    }
    setNonBlocking(fd);
    return socket;
  }

  std::string host, port;
  splitHostPort(options.address, host, port);
  std::string description = "tcp " + options.address;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses); rc != 0) {
    return dialFailure(fmt::format("dial tcp: lookup {}: {}", options.address, gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(addresses, freeaddrinfo);

  // Holds the fault of the latest address tried, and is what the caller gets when none of them
  // connects.
  Failure last{FailureKind::dial, fmt::format("dial {}: no address", description)};
  for (addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last = Failure{FailureKind::dial, fmt::format("dial {}: socket: {}", description, errorText(errno))};
      continue;
    }
    std::unique_ptr<Socket> socket(new Socket(fd, description));
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        last = Failure{FailureKind::dial, fmt::format("dial {}: connect: {}", description, errorText(errno))};
        continue;
      }
      if (auto connected = socket->waitFor(POLLOUT, deadline, "dial"); !connected) {
        // A timeout ends the whole dial, as the shared deadline has no time left for another
        // address; other faults move on to the next one.
        if (connected.error().kind == FailureKind::timeout) return dialTimeout(description);
        last = Failure{FailureKind::dial, connected.error().message};
        continue;
      }
      int error = 0;
      socklen_t length = sizeof(error);
      // Being writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) {
        last = Failure{FailureKind::dial, fmt::format("dial {}: connect: {}", description, errorText(error))};
        continue;
      }
    }
    int on = 1, period = kKeepAliveSeconds;
    // Small commands go out at once instead of waiting for earlier data to be acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &period, sizeof(period));
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &period, sizeof(period));
    if (options.transport == Transport::tls) {
      // tls is dereferenced, so it must not be null for Transport::tls. A failed handshake ends
      // the dial without trying further addresses.
      if (auto greeted = socket->handshake(options, *tls, deadline); !greeted) {
        if (greeted.error().kind == FailureKind::timeout) return dialTimeout(description);
        return dialFailure(greeted.error().message);
      }
    }
    return socket;
  }
  return base::Unexpected{std::move(last)};
}

// Runs the client side of the TLS handshake. ssl_ is set first, so the destructor frees it on
// failure too, and once it is set writeAll and readSome go through OpenSSL.
base::Result<void, Failure> Socket::handshake(const Options& options, const TlsContext& tls,
                                              Clock::time_point deadline) {
  ssl_ = SSL_new(tls.get());
  SSL_set_fd(ssl_, fd_);
  // Large enough for either address family; the parsed value is not used, just whether parsing
  // succeeded.
  in6_addr ip;
  bool isIp = inet_pton(AF_INET, options.host.c_str(), &ip) == 1 ||
              inet_pton(AF_INET6, options.host.c_str(), &ip) == 1;
  // An IP address is matched against the certificate's address entries. A name is also sent as
  // SNI, which does not allow IP addresses, so that the server can pick its certificate.
  if (isIp) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), options.host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl_, options.host.c_str());
    SSL_set1_host(ssl_, options.host.c_str());
  }
  for (;;) {
    ERR_clear_error();
    int rc = SSL_connect(ssl_);
    if (rc == 1) return {};
    int error = SSL_get_error(ssl_, rc);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      // OpenSSL decides the direction to wait for: a TLS step may need to read before it can
      // write, or the reverse.
      if (auto ready = waitFor(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, "dial"); !ready) {
        return ready;
      }
      continue;
    }
    std::string why = opensslError();
    long verify = SSL_get_verify_result(ssl_);
    // A verification result names the actual certificate problem, so it replaces the general text
    // from the error queue.
    if (verify != X509_V_OK) why = X509_verify_cert_error_string(verify);
    return base::Unexpected{Failure{FailureKind::dial, fmt::format("dial {}: tls: {}", description_, why)}};
  }
}

// Sends all of data under a single deadline, however many rounds it takes. After a failure part of
// it may already have gone out.
base::Result<void, Failure> Socket::writeAll(std::string_view data, Duration timeout) {
  auto deadline = optionalDeadline(timeout);
  while (!data.empty()) {
    ssize_t written;
    if (ssl_ != nullptr) {
      ERR_clear_error();
      // SSL_write takes an int, so longer data is cut to INT32_MAX and the loop sends the rest.
      // When it has to wait, data is left unchanged, because OpenSSL expects the retry to repeat
      // the same write.
      int rc = SSL_write(ssl_, data.data(), static_cast<int>(std::min<size_t>(data.size(), INT32_MAX)));
      if (rc <= 0) {
        int error = SSL_get_error(ssl_, rc);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
          if (auto ready = waitFor(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, "write"); !ready) {
            return ready;
          }
          continue;
        }
        return base::Unexpected{
            Failure{FailureKind::io, fmt::format("write {}: tls: {}", description_, opensslError())}};
      }
      written = rc;
    } else {
      // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
      // SIGPIPE, which would end the process by default.
      written = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (written < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return base::Unexpected{ioFailure("write", errno)};
        if (auto ready = waitFor(POLLOUT, deadline, "write"); !ready) return ready;
        continue;
      }
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

// Appends between 1 and 16384 bytes to out, or returns a failure and leaves out as it was. Without
// a deadline it waits until data or an error arrives.
base::Result<void, Failure> Socket::readSome(std::string& out, std::optional<Clock::time_point> deadline) {
  char buffer[16384];
  for (;;) {
    if (ssl_ != nullptr) {
      ERR_clear_error();
      // Read before waiting: OpenSSL may already hold decrypted bytes that poll on the descriptor
      // would not show.
      int rc = SSL_read(ssl_, buffer, sizeof(buffer));
      if (rc > 0) {
        out.append(buffer, static_cast<size_t>(rc));
        return {};
      }
      int error = SSL_get_error(ssl_, rc);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        if (auto ready = waitFor(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, "read"); !ready) {
          return ready;
        }
        continue;
      }
      if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && errno == 0)) {
        return base::Unexpected{ioFailure("read", 0)};
      }
      return base::Unexpected{Failure{FailureKind::io, fmt::format("read {}: tls: {}", description_, opensslError())}};
    }
    // A read follows a command just written, so the reply is rarely there yet: waiting first
    // saves the receive call that would only report that nothing has arrived.
    if (auto ready = waitFor(POLLIN, deadline, "read"); !ready) return ready;
    ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
    if (got > 0) {
      out.append(buffer, static_cast<size_t>(got));
      return {};
    }
    if (got == 0) return base::Unexpected{ioFailure("read", 0)};
    // After an interruption or a wake-up without data the loop waits again, still under the same
    // deadline.
    if (errno != EINTR && errno != EAGAIN) return base::Unexpected{ioFailure("read", errno)};
  }
}

}  // namespace redis
