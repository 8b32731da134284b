#pragma once
// FakeNode: a few lines of RESP on a loopback socket, for tests that need a server, a sentinel or
// a cluster node to misbehave on demand. Each command that arrives is handed to `answer`, and the
// bytes it gives are sent back as they are; when it gives nullopt, HELLO, CLIENT, AUTH and SELECT
// are answered as a RESP3 server would, PING with PONG, and anything else with an error. Every
// connection is served on a thread of its own. It counts the connections it accepted and those
// that the client closed while the node was still serving them (a refused reply shows as one).
// Thread-safe to query; the destructor closes everything and joins.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace redis::testing {

class FakeNode {
 public:
  using Answer = std::function<std::optional<std::string>(const std::vector<std::string>& command)>;

  explicit FakeNode(Answer answer);
  ~FakeNode();
  FakeNode(const FakeNode&) = delete;
  FakeNode& operator=(const FakeNode&) = delete;

  int port() const { return port_; }
  std::string address() const;  // "127.0.0.1:<port>"
  std::string url() const;      // "redis://127.0.0.1:<port>"

  int connections() const { return connections_.load(); }
  int closedByClient() const { return closedByClient_.load(); }
  // How many commands named `name` (in lower case) arrived so far.
  int received(const std::string& name) const;

 private:
  void acceptLoop();
  void serve(int fd);

  Answer answer_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> closedByClient_{0};
  mutable std::mutex mutex_;
  std::vector<int> clients_;
  std::vector<std::thread> threads_;
  std::vector<std::string> received_;
  std::thread acceptor_;
};

}  // namespace redis::testing
