/*
 * Raises real SIGHUPs to check the default action around an instance's life, in child processes
 * because it kills them, and the merging of requests, in the test process itself.
 */
#include "base/hangup_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/testing/eventually.h"
#include "base/testing/in_child.h"

namespace base {
namespace {

using testing::eventually;
using testing::inChild;

TEST(HangupSignals, DefaultActionWithoutAnInstanceAndAfterIt) {
  for (auto body : {+[] { raise(SIGHUP); },
                    +[] {
                      { HangupSignals hangups([] {}); }
                      // The instance is already destroyed here, so this signal must end the child.
                      raise(SIGHUP);
                    }}) {
    const int status = inChild(body);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGHUP);
  }
}

TEST(HangupSignals, ABurstDuringTheCallbackRunsItOnceMore) {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::atomic<int> calls{0};
  // Declared after the mutex, the condition variable and the counters, so it is destroyed first
  // and its thread is joined while they still exist.
  HangupSignals hangups([&] {
    std::unique_lock lock(mutex);
    ++calls;
    // Waiting gives up the mutex, so the test can set release; later calls find it true and return
    // at once.
    released.wait(lock, [&] { return release; });
  });

  raise(SIGHUP);
  ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
  for (int i = 0; i < 5; ++i) raise(SIGHUP);  // all written before the first call returns
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  ASSERT_TRUE(eventually([&] { return calls.load() >= 2; }));
  // The burst was taken whole by the second call: one more request makes exactly the third.
  raise(SIGHUP);
  ASSERT_TRUE(eventually([&] { return calls.load() >= 3; }));
  EXPECT_EQ(calls.load(), 3);
}

}  // namespace
}  // namespace base
