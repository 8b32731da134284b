#pragma once
// Test support: a client of GET /events over one loopback connection, reading Server-Sent Events
// frame by frame with a time limit, or (for a stalled watcher) never reading at all.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace velquor::testing {

struct StreamEvent {
  std::string name;  // the "event:" field; "" for a comment
  std::string id;
  std::string data;
};

class EventStreamClient {
 public:
  // Connects and sends the request (with Last-Event-ID when given). `receiveBuffer`, when not 0,
  // shrinks the socket's receive buffer (before connecting), for a watcher that stops reading.
  explicit EventStreamClient(uint16_t port, std::optional<std::string> lastEventId = std::nullopt,
                             int receiveBuffer = 0);
  ~EventStreamClient();
  EventStreamClient(const EventStreamClient&) = delete;
  EventStreamClient& operator=(const EventStreamClient&) = delete;

  // Reads the status line and header block; returns it (empty when the connection ended first).
  std::string readHead(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The next event or comment; nullopt when the connection ended or `timeout` passed.
  std::optional<StreamEvent> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Whether the server closed the connection within `timeout` (reading and dropping what comes).
  bool closedWithin(std::chrono::milliseconds timeout);

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string buffer_;
  bool ended_ = false;
};

}  // namespace velquor::testing
