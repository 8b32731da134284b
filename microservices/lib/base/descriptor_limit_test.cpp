/*
 * Lowers the real soft limit of the test process, raises it again through the code under test and
 * compares the outcome with what the kernel reports.
 */
#include "base/descriptor_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace base {
namespace {

TEST(DescriptorLimit, RaisesTheSoftLimitToTheHardOne) {
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  if (original.rlim_max < 2) GTEST_SKIP() << "hard descriptor limit too small to lower the soft one";
  rlimit lowered = original;
  lowered.rlim_cur = original.rlim_max / 2;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(softDescriptorLimit(), lowered.rlim_cur);

  ASSERT_TRUE(raiseDescriptorLimit().ok());
  rlimit raised{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &raised), 0);
  EXPECT_EQ(raised.rlim_cur, original.rlim_max);
  EXPECT_EQ(raised.rlim_max, original.rlim_max);
  ASSERT_TRUE(raiseDescriptorLimit().ok());  // already at the hard limit
  // The limit belongs to the whole process, so the original goes back for tests that run after
  // this one.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
}

}  // namespace
}  // namespace base
