/*
 * Reads the signal mask from inside a started thread and again in the caller.
 */
#include "base/thread.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace base {
namespace {

TEST(StartThreadWithoutSignals, BlocksTerminationSignalsOnlyInTheNewThread) {
  bool intBlocked = false;
  bool termBlocked = false;
  startThreadWithoutSignals([&] {
    sigset_t mask;
    // A null new set changes nothing and only fetches the current mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    intBlocked = sigismember(&mask, SIGINT);
    termBlocked = sigismember(&mask, SIGTERM);
  }).join();
  EXPECT_TRUE(intBlocked);
  EXPECT_TRUE(termBlocked);
  sigset_t mine;
  pthread_sigmask(SIG_SETMASK, nullptr, &mine);
  EXPECT_FALSE(sigismember(&mine, SIGINT));
}

}  // namespace
}  // namespace base
