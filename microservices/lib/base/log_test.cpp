#include "base/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace base {
namespace {

// Runs `fn` with file descriptor 2 sent into a pipe and returns what it wrote.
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

TEST(LogLine, StampsLocalTimeAndEndsWithOneLineFeed) {
  std::string out = captureStderr([] {
    logLine("Shutting down server...");
    logLine("already terminated\n");
    logLine("");
  });
  EXPECT_THAT(out, testing::MatchesRegex(
                       "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Shutting down server...\n"
                       "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} already terminated\n"
                       "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \n"));
}

TEST(LogLineDeathTest, FatalLogsAndExitsWithStatusOne) {
  EXPECT_EXIT(fatal("Server failed to start: boom"), testing::ExitedWithCode(1),
              "[0-9]{2}:[0-9]{2}:[0-9]{2} Server failed to start: boom\n");
}

}  // namespace
}  // namespace base
