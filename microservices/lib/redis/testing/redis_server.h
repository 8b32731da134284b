#pragma once
// RedisServer: a real redis-server for tests, started on a free loopback port in a temporary
// folder with persistence off, plus any extra configuration lines (requirepass, user, rename-command,
// unixsocket, tls-*). start() returns once the server accepts connections; stop() ends it and
// start() brings it back on the same port; the destructor stops it and removes the folder.
// Not thread-safe: owned and driven by one test.

#include <string>
#include <sys/types.h>
#include <vector>

namespace redis::testing {

struct ServerConfig {
  std::vector<std::string> lines;  // extra redis.conf lines, written as given
  bool tls = false;                // serve TLS on port() instead of plain TCP (add the tls-* lines)
  int port = 0;                    // 0: a free port
  bool sentinel = false;           // run as a sentinel (redis-server --sentinel)
};

class RedisServer {
 public:
  explicit RedisServer(ServerConfig config = {});
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  void start();  // throws std::runtime_error when the server does not come up
  void stop();
  bool running() const { return pid_ > 0; }

  int port() const { return port_; }
  // "redis://127.0.0.1:<port>" (or rediss:// for a TLS server).
  std::string url() const;
  // The temporary folder the server runs in; a good place for a unix socket or certificates.
  const std::string& dir() const { return dir_; }
  // Ends the server at once (SIGKILL), as a crash would.
  void kill();
  // Freezes the server (SIGSTOP), as a hung machine would: connections are still accepted by the
  // system, nothing is answered. resume() (SIGCONT) lets it go on where it stopped; stop() resumes
  // it first.
  void pause();
  void resume();

 private:
  ServerConfig config_;
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int freePort();

}  // namespace redis::testing
