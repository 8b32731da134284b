#include "base/hangup_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

// Polls `condition` until it holds or a generous deadline passes.
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

int inChild(void (*body)()) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(HangupSignals, DefaultActionWithoutAnInstanceAndAfterIt) {
  for (auto body : {+[] { raise(SIGHUP); },
                    +[] {
                      { HangupSignals hangups([] {}); }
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
  HangupSignals hangups([&] {
    std::unique_lock lock(mutex);
    ++calls;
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
