#pragma once
// Socket: one stream to a Redis server over TCP (with keep-alive), TCP with TLS, or a unix socket,
// with a time limit on opening it and on each write or read. Failures come back classified.
// TlsContext holds the TLS settings shared by every connection of a client (TLS 1.2 or newer,
// the system's root certificates, which SSL_CERT_FILE / SSL_CERT_DIR can replace).
// A Socket is used by one thread at a time; a TlsContext is safe to share.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "redis/deadline.h"
#include "redis/failure.h"
#include "redis/options.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace redis {

class TlsContext {
 public:
  TlsContext();
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;
  SSL_CTX* get() const { return ctx_; }

 private:
  SSL_CTX* ctx_;
};

class Socket {
 public:
  // Opens the stream that `options` names within `timeout` (TLS handshake included). `tls` is
  // needed only for Transport::tls.
  static base::Result<std::unique_ptr<Socket>, Failure> open(const Options& options, Duration timeout,
                                                              const TlsContext* tls);
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Writes all of `data`; a negative timeout waits without limit.
  base::Result<void, Failure> writeAll(std::string_view data, Duration timeout);
  // Appends what arrives to `out` (at least one byte) before `deadline`, if one is given.
  base::Result<void, Failure> readSome(std::string& out, std::optional<Clock::time_point> deadline);

 private:
  Socket(int fd, std::string description) : fd_(fd), description_(std::move(description)) {}
  base::Result<void, Failure> handshake(const Options& options, const TlsContext& tls,
                                        Clock::time_point deadline);
  // Waits until the descriptor is ready for `events`; a timeout failure when the deadline passes.
  base::Result<void, Failure> waitFor(short events, std::optional<Clock::time_point> deadline,
                                      const char* operation);
  Failure ioFailure(const char* operation, int error) const;

  int fd_;
  SSL* ssl_ = nullptr;
  std::string description_;  // "tcp 127.0.0.1:6379", "unix /run/redis.sock"
};

}  // namespace redis
