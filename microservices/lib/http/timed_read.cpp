#include "http/timed_read.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace http {

namespace {

constexpr size_t kMinRead = 4 * 1024;
constexpr size_t kMaxRead = 64 * 1024;

// Waits until the socket is readable or `deadline` passes.
bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                             std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wait{fd, POLLIN, 0};
    int ready = ::poll(&wait, 1, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the read reports the failure
  }
}

}  // namespace

ReadOutcome readSome(boost::asio::ip::tcp::socket& socket, boost::beast::flat_buffer& buffer,
                     std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (deadline && !waitReadable(socket.native_handle(), *deadline)) return ReadOutcome::timedOut;
  size_t room = std::clamp(buffer.capacity() - buffer.size(), kMinRead, kMaxRead);
  boost::system::error_code ec;
  size_t n = socket.read_some(buffer.prepare(room), ec);
  if (ec || n == 0) return ReadOutcome::ended;
  buffer.commit(n);
  return ReadOutcome::data;
}

}  // namespace http
