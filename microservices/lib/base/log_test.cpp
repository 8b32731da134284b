/*
 * Captures descriptor 2 to check the form of log lines, when gathered lines are written, and how
 * fatal ends. While a scope is open the tests count the unread bytes in the capturing pipe, which
 * shows a write at the moment it happens. The regular expressions must match the whole output, so
 * a stray or missing line fails them.
 */
#include "base/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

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

// Bytes written to file descriptor 2 (a pipe, under captureStderr) and not read yet.
int bytesWritten() {
  // Starts at -1 so that a failed ioctl cannot pass for an empty pipe.
  int bytes = -1;
  EXPECT_EQ(ioctl(2, FIONREAD, &bytes), 0);
  return bytes;
}

TEST(GatheredLog, WritesTheScopesLinesInOrderWhenItEndsAndOtherThreadsLinesAtOnce) {
  std::string out = captureStderr([] {
    {
      GatheredLog outer;
      logLine("first");
      {
        GatheredLog inner;  // adds to the outer scope
        logLine("second");
      }
      // The end of the inner scope must not write: its lines wait for the outer one.
      EXPECT_EQ(bytesWritten(), 0);
      // Gathering is per thread, so this line passes by the open scope and comes first in the
      // output.
      std::thread([] { logLine("another thread"); }).join();
      const int otherThread = bytesWritten();
      EXPECT_GT(otherThread, 0);
      logLine("third\n");
      EXPECT_EQ(bytesWritten(), otherThread);
    }
    logLine("after");
  });
  EXPECT_THAT(out, ::testing::MatchesRegex("[0-9/]{10} [0-9:]{8} another thread\n"
                                           "[0-9/]{10} [0-9:]{8} first\n"
                                           "[0-9/]{10} [0-9:]{8} second\n"
                                           "[0-9/]{10} [0-9:]{8} third\n"
                                           "[0-9/]{10} [0-9:]{8} after\n"));
}

TEST(GatheredLog, WritesEarlyOnceTheLinesHold64KiB) {
  const std::string message(1000, 'x');
  std::string out = captureStderr([&] {
    // A Linux pipe holds 65536 bytes by default, less than the single write this test provokes,
    // which would block with nobody reading.
    ASSERT_GE(fcntl(2, F_SETPIPE_SZ, 1 << 20), 1 << 17);  // room for all of it unread
    GatheredLog gathered;
    int lines = 0;
    while (bytesWritten() == 0) {
      logLine(message);
      ++lines;
      ASSERT_LE(lines, 100);
    }
    EXPECT_GE(bytesWritten(), 64 * 1024);
    // A line is 20 bytes of stamp, 1000 of message and a line feed, 1021 in all. The 65th brings
    // the total to 66365, the first at or above 65536, so the overshoot stays below one line.
    EXPECT_LE(bytesWritten(), 64 * 1024 + 1021);
  });
  EXPECT_EQ(out.size() % 1021, 0U);
}

TEST(LogLineDeathTest, FatalLogsAndExitsWithStatusOne) {
  EXPECT_EXIT(fatal("Server failed to start: boom"), ::testing::ExitedWithCode(1),
              "[0-9]{2}:[0-9]{2}:[0-9]{2} Server failed to start: boom\n");
}

}  // namespace
}  // namespace base
