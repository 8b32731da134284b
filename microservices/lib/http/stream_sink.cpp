#include "http/stream_sink.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace http {
namespace {

constexpr int kWritePollMillis = 250;

}  // namespace

SocketStreamSink::SocketStreamSink(int fd, std::function<bool()> cut,
                                   std::function<void(std::function<void()>)> registerWake)
    : fd_(fd), cut_(std::move(cut)), registerWake_(std::move(registerWake)) {}

bool SocketStreamSink::write(std::string_view bytes, const std::function<bool()>& giveUp) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // The peer's window is full: wait for room, asking between waits whether to go on.
    pollfd room{fd_, POLLOUT, 0};
    const int ready = ::poll(&room, 1, kWritePollMillis);
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0 && (room.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
    if (ready == 0 && ((giveUp && giveUp()) || cut_())) return false;
  }
  return true;
}

bool SocketStreamSink::open() {
  if (cut_()) return false;
  char probe = 0;
  const ssize_t got = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got == 0) return false;  // the peer closed its side
  if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
  return true;
}

void SocketStreamSink::onEnd(std::function<void()> wake) { registerWake_(std::move(wake)); }

}  // namespace http
