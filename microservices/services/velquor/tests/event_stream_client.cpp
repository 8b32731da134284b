#include "tests/event_stream_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace velquor::testing {

EventStreamClient::EventStreamClient(uint16_t port, std::optional<std::string> lastEventId,
                                     int receiveBuffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  if (receiveBuffer > 0) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect failed");
  }
  std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
  if (lastEventId) request += "Last-Event-ID: " + *lastEventId + "\r\n";
  request += "\r\n";
  if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    throw std::runtime_error("send failed");
  }
}

EventStreamClient::~EventStreamClient() { ::close(fd_); }

bool EventStreamClient::fill(std::chrono::steady_clock::time_point deadline) {
  if (ended_) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd readable{fd_, POLLIN, 0};
  if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[16 * 1024];
  const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
  if (got <= 0) {
    ended_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(got));
  return true;
}

std::string EventStreamClient::readHead(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (const size_t end = buffer_.find("\r\n\r\n"); end != std::string::npos) {
      std::string head = buffer_.substr(0, end + 4);
      buffer_.erase(0, end + 4);
      return head;
    }
    if (!fill(deadline)) return {};
  }
}

std::optional<StreamEvent> EventStreamClient::next(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (const size_t end = buffer_.find("\n\n"); end != std::string::npos) {
      const std::string frame = buffer_.substr(0, end + 1);
      buffer_.erase(0, end + 2);
      StreamEvent event;
      for (size_t start = 0; start < frame.size();) {
        const size_t lineEnd = frame.find('\n', start);
        const std::string line = frame.substr(start, lineEnd - start);
        start = lineEnd + 1;
        auto field = [&](const char* name) -> std::optional<std::string> {
          const std::string prefix = std::string(name) + ": ";
          if (line.rfind(prefix, 0) != 0) return std::nullopt;
          return line.substr(prefix.size());
        };
        if (auto value = field("event")) event.name = *value;
        if (auto value = field("id")) event.id = *value;
        if (auto value = field("data")) event.data = *value;
        if (line.rfind(":", 0) == 0) event.data = line;  // a comment
      }
      return event;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

bool EventStreamClient::closedWithin(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fill(deadline)) buffer_.clear();
  return ended_;
}

}  // namespace velquor::testing
