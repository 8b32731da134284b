#include "http/stream_sink.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

namespace http {
namespace {

constexpr int kWritePollMillis = 250;
// Pieces handed to one send at most (well below IOV_MAX).
constexpr size_t kPiecesPerSend = 64;

}  // namespace

SocketStreamSink::SocketStreamSink(int fd, std::function<bool()> cut,
                                   std::function<void(std::function<void()>)> registerWake)
    : fd_(fd), cut_(std::move(cut)), registerWake_(std::move(registerWake)) {}

bool SocketStreamSink::write(std::string_view bytes, const std::function<bool()>& giveUp) {
  return write(std::span<const std::string_view>(&bytes, 1), giveUp);
}

bool SocketStreamSink::write(std::span<const std::string_view> pieces,
                             const std::function<bool()>& giveUp) {
  size_t next = 0;    // the first piece not yet written in full
  size_t offset = 0;  // the bytes of it already written
  for (;;) {
    while (next < pieces.size() && offset == pieces[next].size()) {
      ++next;
      offset = 0;
    }
    if (next == pieces.size()) return true;
    iovec parts[kPiecesPerSend];
    size_t count = 0;
    for (size_t i = next; i < pieces.size() && count < kPiecesPerSend; ++i) {
      const std::string_view piece = i == next ? pieces[i].substr(offset) : pieces[i];
      if (piece.empty()) continue;
      parts[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    const ssize_t sent = ::sendmsg(fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      lastTaken_ = std::chrono::steady_clock::now();
      for (auto left = static_cast<size_t>(sent); left > 0;) {
        const size_t step = std::min(left, pieces[next].size() - offset);
        offset += step;
        left -= step;
        if (offset == pieces[next].size()) {
          ++next;
          offset = 0;
        }
      }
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
