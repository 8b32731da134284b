/*
 * Runs a scripted RESP server on loopback. The acceptor thread starts one serving thread per
 * connection, which parses commands, records each name in lower case, and sends back either the
 * bytes of the test's callback or a default answer. The connection, thread and name lists are
 * shared under one mutex, while the stop flag and counters are atomic. Shutdown depends on order:
 * the acceptor is joined before the serving threads are collected, so none can be added
 * afterwards.
 */
#include "redis/testing/fake_node.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "redis/resp_reader.h"

namespace redis::testing {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string defaultAnswer(const std::string& name) {
  if (name == "hello") return "%1\r\n+proto\r\n:3\r\n";
  if (name == "client" || name == "auth" || name == "select") return "+OK\r\n";
  if (name == "ping") return "+PONG\r\n";
  return "-ERR unknown command '" + name + "'\r\n";
}

// Sends all of `bytes`; false when the client went away first.
bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the test process.
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

}  // namespace

FakeNode::FakeNode(Answer answer) : answer_(std::move(answer)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_, 64) != 0) {
    ::close(listener_);
    throw std::runtime_error("fake node: cannot listen");
  }
  // The port was left at zero for bind, so the system picked one, and it has to be read back here.
  socklen_t length = sizeof(address);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeNode::~FakeNode() {
  // Set before any socket is shut down, so that connections ended by the destructor are not
  // counted as closed by the client.
  stopping_.store(true);
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
    // The threads are moved out and joined without the lock, because each serving thread needs the
    // mutex to finish; joining under it would deadlock.
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) thread.join();
  ::close(listener_);
}

std::string FakeNode::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string FakeNode::url() const { return "redis://" + address(); }

int FakeNode::received(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count(received_.begin(), received_.end(), name));
}

void FakeNode::acceptLoop() {
  for (;;) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    if (stopping_.load()) {
      ::close(fd);
      return;
    }
    ++connections_;
    clients_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeNode::serve(int fd) {
  RespReader reader;
  char buffer[16384];
  bool open = true;
  while (open) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    reader.feed(std::string_view(buffer, static_cast<size_t>(got)));
    Reply command;
    // One read may carry several pipelined commands, so they are answered in turn until the reader
    // yields no more.
    while (open && reader.next(command) == RespReader::Status::reply) {
      std::vector<std::string> args;
      for (const Reply& arg : command.elements) args.push_back(arg.str);
      const std::string name = args.empty() ? "" : lower(args[0]);
      {
        std::lock_guard lock(mutex_);
        received_.push_back(name);
      }
      // Called without the lock, so connections may run the callback at the same time; it sees the
      // arguments in the case they were sent.
      std::optional<std::string> out = answer_(args);
      open = sendAll(fd, out ? *out : defaultAnswer(name));
    }
  }
  if (!stopping_.load()) ++closedByClient_;
  // Removing and closing under one lock keeps the destructor from shutting down a descriptor
  // number that was already closed and perhaps reused.
  std::lock_guard lock(mutex_);
  clients_.erase(std::find(clients_.begin(), clients_.end(), fd));
  ::close(fd);
}

}  // namespace redis::testing
