#pragma once
// eventually: polls `condition` every 5 ms until it holds or `limit` passes, and returns its last
// answer. For tests that wait on something that happens asynchronously (a server's reply, a
// background thread's work): the limit only keeps a broken test from hanging, it claims nothing
// about speed.

#include <chrono>
#include <thread>

namespace base::testing {

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  for (auto deadline = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < deadline;) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

}  // namespace base::testing
