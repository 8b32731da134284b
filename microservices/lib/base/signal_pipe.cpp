#include "base/signal_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/log.h"

namespace base {

void SignalPipe::open(const char* what) {
  if (fds_[0] >= 0) return;
  // Non-blocking at both ends: post cannot hang inside a handler when the pipe is full, and
  // drain's loop ends once the pipe is empty.
  if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fatal(std::string("cannot create ") + what);
}

void SignalPipe::post() const noexcept {
  // The handler may interrupt code that is about to read errno, so a failed write must leave no
  // trace there.
  const int savedErrno = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(fds_[1], &byte, 1);
  errno = savedErrno;
}

bool SignalPipe::drain() const noexcept {
  bool any = false;
  char bytes[64];
  while (::read(fds_[0], bytes, sizeof bytes) > 0) any = true;
  return any;
}

void SignalPipe::wait() const {
  pollfd readable{fds_[0], POLLIN, 0};
  while (::poll(&readable, 1, -1) < 0) {
    if (errno != EINTR) fatal("cannot wait on a signal pipe");
  }
}

}  // namespace base
