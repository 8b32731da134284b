#pragma once
// Test support for the server's tests: a blocking loopback client that reads whole responses, a
// fixture running a Server with the handler and options a test gives, and the server's counts
// taken at one moment. Test code only.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <array>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "http/server.h"

namespace http::test {

// A blocking loopback client that reads whole responses (framed by Content-Length). Its bytes go
// through sendSome() and receiveSome(), which a client over TLS replaces.
class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval wait{5, 0};  // a broken server fails the test instead of hanging it
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  virtual ~Client() { close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }

  // Sends all of `bytes` unless the connection fails first; returns how many bytes went out.
  size_t send(std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = sendSome(bytes.data() + sent, bytes.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    return sent;
  }

  struct Reply {
    int status = 0;
    std::string head;  // status line and header fields
    std::string body;
    bool has(std::string_view field) const { return head.find(field) != std::string::npos; }
  };

  // Reads one response (without its body for an answer to HEAD); status 0 when the connection
  // ends first.
  Reply read(bool withBody = true) {
    Reply reply;
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return reply;
    }
    reply.head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    reply.status = std::stoi(reply.head.substr(9, 3));
    size_t length = 0;
    size_t at = reply.head.find("Content-Length: ");
    if (at != std::string::npos && withBody) length = std::stoul(reply.head.substr(at + 16));
    while (buffer_.size() < length) {
      if (!fill()) return Reply{};
    }
    reply.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return reply;
  }

  // Reads exactly `n` bytes (or fewer when the connection ends).
  std::string readExactly(size_t n) {
    while (buffer_.size() < n && fill()) {
    }
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, out.size());
    return out;
  }

  // True when the server closed the connection (nothing more to read); false when there was
  // more to read or nothing came within the read time-out.
  bool closedByServer() { return buffer_.empty() && !fill() && !timedOut_; }

 protected:
  int descriptor() const { return fd_; }
  virtual ssize_t sendSome(const char* data, size_t size) {
    return ::send(fd_, data, size, MSG_NOSIGNAL);
  }
  virtual ssize_t receiveSome(char* data, size_t size) { return recv(fd_, data, size, 0); }

 private:
  bool fill() {
    char chunk[65536];
    ssize_t n = receiveSome(chunk, sizeof chunk);
    timedOut_ = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool timedOut_ = false;
  std::string buffer_;
};

// The counts of a ServerStats at one moment, compared as a whole so that a test names the one
// count it expects to change and checks that no other did.
struct Counts {
  uint64_t evicted = 0;
  uint64_t refusedAtBound = 0;
  uint64_t refusedWithoutThread = 0;
  uint64_t acceptErrors = 0;
  uint64_t stalled = 0;
  uint64_t malformed = 0;
  uint64_t handshakeFailures = 0;
  std::array<uint64_t, kRequestLimitCount> limits{};

  uint64_t& limit(RequestLimit which) { return limits[static_cast<size_t>(which)]; }
  friend bool operator==(const Counts&, const Counts&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Counts& c) {
    out << "evicted " << c.evicted << ", refused at bound " << c.refusedAtBound
        << ", refused without thread " << c.refusedWithoutThread << ", accept errors "
        << c.acceptErrors << ", stalled " << c.stalled << ", malformed " << c.malformed
        << ", TLS handshake failures " << c.handshakeFailures
        << ", limits (header, body, chunk line, trailer)";
    for (uint64_t hits : c.limits) out << " " << hits;
    return out;
  }
};

inline Counts countsOf(const ServerStats& stats) {
  Counts counts{stats.connectionsEvicted.load(),   stats.refusedAtBound.load(),
                stats.refusedWithoutThread.load(), stats.acceptErrors.load(),
                stats.stalledRequests.load(),      stats.malformedRequests.load(),
                stats.tlsHandshakeFailures.load()};
  for (size_t i = 0; i < kRequestLimitCount; ++i) counts.limits[i] = stats.limitsHit[i].load();
  return counts;
}

// A running server with a handler given by the test; shut down at the end.
class ServerTest : public ::testing::Test {
 protected:
  void start(Handler handler, ServerOptions options = {}) {
    stats_ = options.stats;
    server_ = std::make_unique<Server>(std::move(handler), std::move(options));
    ASSERT_TRUE(server_->listen(":0").ok());
    serving_ = std::async(std::launch::async, [this] { return server_->serve(); });
  }
  void TearDown() override {
    if (!server_) return;
    (void)server_->shutdown(std::chrono::milliseconds(0));
    ASSERT_TRUE(serving_.get().ok());
    server_.reset();
  }
  uint16_t port() const { return server_->port(); }
  // What the server has counted so far.
  Counts counts() const { return countsOf(*stats_); }

  std::shared_ptr<ServerStats> stats_;
  std::unique_ptr<Server> server_;
  std::future<base::Status> serving_;
};

}  // namespace http::test
