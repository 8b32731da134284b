// The metrics refresh: gauges from the table, histograms fed with every connected peer's latency
// in seconds and uptime as a ratio.

#include "jobs/metrics_refresh.h"

#include <gtest/gtest.h>

#include "registry/testing/registry_fixture.h"

namespace velquor {
namespace {

using testing::RegistryFixture;

TEST(RefreshMetrics, CountsPeersAndObservesConnectedOnes) {
  RegistryFixture f;
  const PeerMetrics m = NewPeerMetrics();
  SubnetGauge subnets;
  const struct {
    const char* id;
    bool connected;
    bool validator;
    int64_t latencyMs;
    double uptime;
  } peers[] = {
      {"a", true, true, 250, 100},    // 0.25 s lands in the 0.25 bucket, ratio 1 in the 1 bucket
      {"b", true, false, 0, 99.5},    // 0 s in the first bucket, 0.995 in the 1 bucket
      {"c", true, false, -20, 120},   // negative latency lowers the sum, 1.2 only in +Inf
      {"d", false, true, 5000, 10},   // disconnected: counted as validator, not observed
  };
  for (const auto& p : peers) {
    Peer peer = RegistryFixture::samplePeer(p.id);
    peer.Connected = p.connected;
    peer.IsValidator = p.validator;
    peer.Latency = p.latencyMs;
    peer.Uptime = p.uptime;
    ASSERT_TRUE(f.registry.AddPeer(peer));
  }

  refreshMetricsOnce(f.registry, m, subnets);
  refreshMetricsOnce(f.registry, m, subnets);

  EXPECT_EQ(m.TotalPeers->value(), 4);
  EXPECT_EQ(m.ConnectedPeers->value(), 3);
  EXPECT_EQ(m.ValidatorPeers->value(), 2);

  const auto latency = m.PeerLatency->snapshot();
  EXPECT_EQ(latency.sampleCount, 6u);
  EXPECT_DOUBLE_EQ(latency.sampleSum, 2 * (0.25 + 0 - 0.02));
  EXPECT_EQ(latency.buckets[0].cumulativeCount, 4u);  // 0.005: the 0 s and -0.02 s samples
  EXPECT_EQ(latency.buckets[5].upperBound, 0.25);
  EXPECT_EQ(latency.buckets[5].cumulativeCount, 6u);
  EXPECT_EQ(latency.buckets[4].cumulativeCount, 4u);  // 0.1

  const auto uptime = m.PeerUptime->snapshot();
  EXPECT_EQ(uptime.sampleCount, 6u);
  EXPECT_EQ(uptime.buckets[5].upperBound, 0.99);
  EXPECT_EQ(uptime.buckets[5].cumulativeCount, 0u);
  EXPECT_EQ(uptime.buckets[6].upperBound, 1);
  EXPECT_EQ(uptime.buckets[6].cumulativeCount, 4u);  // 1.2 only in +Inf
}

}  // namespace
}  // namespace velquor
