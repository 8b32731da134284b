#pragma once
// SignalPipe: how a signal handler hands a request to a waiting thread. The handler writes one byte
// to a non-blocking pipe (never blocking, errno kept: async-signal-safe); the thread waits until
// the read end is readable, then drains it, so that requests that arrived together count as one.

namespace base {

class SignalPipe {
 public:
  // Opens the pipe once; later calls change nothing. Ends the process when no pipe can be made.
  void open(const char* what);
  // From a signal handler: one byte into the pipe; a full pipe already holds a request.
  void post() const noexcept;
  // Reads everything the pipe holds; true when it held anything.
  bool drain() const noexcept;
  // Waits until the pipe holds a request (it is not drained).
  void wait() const;
  int readEnd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace base
