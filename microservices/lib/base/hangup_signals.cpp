#include "base/hangup_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/log.h"
#include "base/thread.h"

namespace base {
namespace {

// Self-pipe shared by every instance in turn: the handler writes one byte per signal.
int requestFds[2] = {-1, -1};

void onSignal(int) {
  int savedErrno = errno;
  char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(requestFds[1], &byte, 1);
  errno = savedErrno;
}

// Reads whatever the non-blocking descriptor holds; true when it held anything.
bool drain(int fd) {
  bool any = false;
  char bytes[64];
  while (::read(fd, bytes, sizeof bytes) > 0) any = true;
  return any;
}

}  // namespace

HangupSignals::HangupSignals(std::function<void()> onHangup) : onHangup_(std::move(onHangup)) {
  if (requestFds[0] < 0 && ::pipe2(requestFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    fatal("cannot create the hang-up signal pipe");
  }
  if (::pipe2(stopFds_, O_CLOEXEC | O_NONBLOCK) != 0) fatal("cannot create the hang-up stop pipe");
  drain(requestFds[0]);  // a request left from an earlier instance is not this one's
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &action, nullptr);
  thread_ = startThreadWithoutSignals([this] { run(); });
}

HangupSignals::~HangupSignals() {
  signal(SIGHUP, SIG_DFL);
  char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(stopFds_[1], &byte, 1);
  thread_.join();
  ::close(stopFds_[0]);
  ::close(stopFds_[1]);
}

void HangupSignals::run() {
  for (;;) {
    pollfd waits[2] = {{requestFds[0], POLLIN, 0}, {stopFds_[0], POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fatal("cannot wait on the hang-up signal pipe");
    }
    if (waits[1].revents != 0) return;
    if (drain(requestFds[0])) onHangup_();
  }
}

}  // namespace base
