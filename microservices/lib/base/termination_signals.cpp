#include "base/termination_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/log.h"

namespace base {
namespace {

// Self-pipe: the handler writes one byte per request (never blocking); waitForFirst waits for a
// byte and then drains them all, so requests that arrived while one was pending count as one.
int pipeFds[2] = {-1, -1};

void onSignal(int) {
  int savedErrno = errno;
  char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(pipeFds[1], &byte, 1);
  errno = savedErrno;
}

}  // namespace

void TerminationSignals::subscribe() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) fatal("cannot create the signal pipe");
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  });
}

void TerminationSignals::waitForFirst() {
  pollfd readable{pipeFds[0], POLLIN, 0};
  while (::poll(&readable, 1, -1) < 0) {
    if (errno != EINTR) fatal("cannot wait on the signal pipe");
  }
  char bytes[64];
  while (::read(pipeFds[0], bytes, sizeof bytes) > 0) {
  }
}

}  // namespace base
