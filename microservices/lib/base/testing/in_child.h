#pragma once
// Runs a piece of a test in a child process, for what would end or change the test process itself
// (signals and their default actions).

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace base::testing {

// Runs `body` in a forked child, which then exits with status 0; returns the child's wait status.
inline int inChild(const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace base::testing
