// Every operation at once, with a sweep and a metrics refresh running beside them: run under
// ThreadSanitizer by scripts/test, so a data race on the table or a record fails the suite.

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "registry/peer_json.h"
#include "tests/service_fixture.h"

namespace velquor {
namespace {

using testing::ServiceFixture;
using namespace std::chrono_literals;

TEST(Concurrency, OperationsSweepAndRefreshRunSideBySide) {
  ServiceFixture f(16);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;

  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        const std::string id = "p" + std::to_string((i * 7 + t) % 24);
        switch (i % 5) {
          case 0:
          case 1: {
            Peer peer = ServiceFixture::samplePeer(id);
            peer.Latency = i;
            (void)f.service->registry.AddPeer(peer);
            break;
          }
          case 2:
            (void)f.service->registry.RemovePeer(id);
            break;
          case 3:
            if (auto found = f.service->registry.GetPeer(id); found) (void)peerToJson(found.value());
            break;
          default:
            for (const Peer& peer : f.service->registry.ListPeers(i % 2 == 0, false)) (void)peerToJson(peer);
            (void)f.service->registry.GetBestPeers(5);
        }
      }
    });
  }
  threads.emplace_back([&] {
    while (!stop) {
      f.clock.advance(61s);
      f.service->sweepOnce();
      f.service->refreshMetricsOnce();
      std::this_thread::sleep_for(1ms);
    }
  });

  for (size_t i = 0; i + 1 < threads.size(); ++i) threads[i].join();
  stop = true;
  threads.back().join();

  const std::vector<TableRecord> table = f.service->registry.records();
  EXPECT_LE(table.size(), 16u);
  // Every record is held under its own id.
  for (const TableRecord& record : table) EXPECT_TRUE(f.service->registry.record(record.ID));

  // The store followed the table in its order: a connected peer's copy is the table's last write
  // of it, anyone else has none (removals and time-outs delete), and a lookup agrees with the list.
  for (int i = 0; i < 1000 && f.service->store.pendingCount() > 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(f.service->store.pendingCount(), 0u);
  for (int n = 0; n < 24; ++n) {
    const std::string id = "p" + std::to_string(n);
    SCOPED_TRACE(id);
    auto stored = f.store->get("peer:" + id);
    ASSERT_TRUE(stored.ok());
    auto listed = f.service->registry.record(id);
    if (!listed || !listed->Connected) {
      EXPECT_FALSE(stored.value().has_value());
      continue;
    }
    ASSERT_TRUE(stored.value().has_value());
    Peer copy = readPeerWhole(*stored.value()).value();
    copy.ConnectionAge = listed->ConnectionAge;  // aging is never written to the store
    EXPECT_EQ(copy, *listed);
    auto looked = f.service->registry.GetPeer(id);
    ASSERT_TRUE(looked.ok());
    looked->ConnectionAge = listed->ConnectionAge;
    EXPECT_EQ(looked.value(), *listed);
  }
}

}  // namespace
}  // namespace velquor
