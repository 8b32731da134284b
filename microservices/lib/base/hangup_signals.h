#pragma once
// HangupSignals: runs a callback for each hang-up request (SIGHUP), the usual way of asking a
// daemon to read its files again. Until an instance exists SIGHUP keeps its default action (the
// process ends); while one exists the signal handler writes one byte to a pipe (never blocking)
// and a thread of the instance's own, with SIGINT and SIGTERM blocked, drains the pipe and runs
// the callback. Requests that arrive while the callback runs, or together, count as one: the
// callback runs once more after them, never once per signal. One instance at a time per process;
// destroying it waits for a callback in progress, stops the thread and gives SIGHUP its default
// action back.

#include <functional>
#include <thread>

namespace base {

class HangupSignals {
 public:
  explicit HangupSignals(std::function<void()> onHangup);
  ~HangupSignals();
  HangupSignals(const HangupSignals&) = delete;
  HangupSignals& operator=(const HangupSignals&) = delete;

 private:
  void run();

  std::function<void()> onHangup_;
  int stopFds_[2] = {-1, -1};  // the destructor writes a byte to end the thread
  std::thread thread_;
};

}  // namespace base
