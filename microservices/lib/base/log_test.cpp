#include "base/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/testing/capture_stderr.h"

namespace base {
namespace {

using base::testing::captureStderr;

TEST(LogLine, StampsLocalTimeAndEndsWithOneLineFeed) {
  std::string out = captureStderr([] {
    logLine("Shutting down server...");
    logLine("already terminated\n");
    logLine("");
  });
  EXPECT_THAT(out, ::testing::MatchesRegex(
                       "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Shutting down server...\n"
                       "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} already terminated\n"
                       "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \n"));
}

TEST(LogLineDeathTest, FatalLogsAndExitsWithStatusOne) {
  EXPECT_EXIT(fatal("Server failed to start: boom"), ::testing::ExitedWithCode(1),
              "[0-9]{2}:[0-9]{2}:[0-9]{2} Server failed to start: boom\n");
}

}  // namespace
}  // namespace base
