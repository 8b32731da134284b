// The service's own life: its background loops run until it is destroyed, and never after.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/service_fixture.h"

namespace velquor {
namespace {

using namespace std::chrono_literals;

// With periods of a millisecond the three loops are mid-pass most of the time; destroying the
// service while they run must wait for them (AddressSanitizer reports any pass that outlives it).
TEST(ServiceLoops, StopBeforeTheServiceIsDestroyed) {
  for (int round = 0; round < 5; ++round) {
    testing::ServiceFixture f(100, "velquor-1", LoopPeriods{1ms, 1ms, 1ms});
    Peer peer = testing::ServiceFixture::samplePeer("a");
    ASSERT_TRUE(f.service->registry.AddPeer(peer));
    f.service->startLoops();
    std::this_thread::sleep_for(20ms);
    f.service.reset();
  }
}

// A loop waiting for a tick an hour away wakes at once to stop (else this test hangs).
TEST(ServiceLoops, StopWakesLoopsWaitingForTheirTick) {
  testing::ServiceFixture f(100, "velquor-1", LoopPeriods{1h, 1h, 1h});
  f.service->startLoops();
  f.service->stopLoops();
}

}  // namespace
}  // namespace velquor
