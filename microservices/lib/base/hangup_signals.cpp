#include "base/hangup_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/log.h"
#include "base/signal_pipe.h"
#include "base/thread.h"

namespace base {
namespace {

// Shared by every instance in turn: the handler posts one byte per signal.
SignalPipe requests;

void onSignal(int) { requests.post(); }

}  // namespace

HangupSignals::HangupSignals(std::function<void()> onHangup) : onHangup_(std::move(onHangup)) {
  requests.open("the hang-up signal pipe");
  if (::pipe2(stopFds_, O_CLOEXEC | O_NONBLOCK) != 0) fatal("cannot create the hang-up stop pipe");
  requests.drain();  // a request left from an earlier instance is not this one's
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
    pollfd waits[2] = {{requests.readEnd(), POLLIN, 0}, {stopFds_[0], POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fatal("cannot wait on the hang-up signal pipe");
    }
    if (waits[1].revents != 0) return;
    if (requests.drain()) onHangup_();
  }
}

}  // namespace base
