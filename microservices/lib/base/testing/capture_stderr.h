#pragma once
// Test support: runs a function with file descriptor 2 sent into a pipe and returns what it wrote,
// so that tests can read the log lines it produced. Not thread-safe: one test at a time.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace base::testing {

template <class Fn>
std::string captureStderr(Fn fn) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  int saved = dup(2);
  dup2(fds[1], 2);
  fn();
  dup2(saved, 2);
  close(saved);
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  return out;
}

}  // namespace base::testing
