/*
 * Runs each scenario in a child process, since the signals may kill it and subscribing changes its
 * handlers for good, and judges it by how the child ended.
 */
#include "base/termination_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "base/testing/in_child.h"

namespace base {
namespace {

using testing::inChild;

TEST(TerminationSignals, DefaultActionBeforeSubscribing) {
  int status = inChild([] { raise(SIGTERM); });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(TerminationSignals, EitherSignalWakesTheWaiter) {
  for (int signal : {SIGINT, SIGTERM}) {
    int status = inChild([signal] {
      TerminationSignals::subscribe();
      // The handler runs before raise returns, so the request is already pending when the wait
      // begins.
      raise(signal);
      TerminationSignals::waitForFirst();
      // A status of 7 shows that the wait returned and the signal did not end the child.
      _exit(7);
    });
    ASSERT_TRUE(WIFEXITED(status)) << signal;
    EXPECT_EQ(WEXITSTATUS(status), 7) << signal;
  }
}

TEST(TerminationSignals, QueueHoldsOneRequestAndDropsTheRest) {
  int status = inChild([] {
    TerminationSignals::subscribe();
    raise(SIGINT);
    raise(SIGTERM);
    raise(SIGINT);
    TerminationSignals::waitForFirst();
    // Nothing may be left pending: the second wait must still be blocked when the alarm fires.
    itimerval alarm{{0, 0}, {0, 100 * 1000}};
    // Fires once after 100 ms; SIGALRM keeps its default action, so it ends a child that is still
    // blocked.
    setitimer(ITIMER_REAL, &alarm, nullptr);
    TerminationSignals::waitForFirst();
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGALRM);
}

}  // namespace
}  // namespace base
