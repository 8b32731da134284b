/*
 * Checks the values counters and gauges hold after updates, what a labelled family reports when
 * collected, and which arguments make it throw.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "prom/counter.h"
#include "prom/counter_vec.h"
#include "prom/gauge.h"

namespace prom {
namespace {

TEST(CounterTest, ConcurrentIncrementsAreExactAndNegativeAddsIgnored) {
  Counter c({"c_total", "help"});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) c.inc();
    });
  }
  for (auto& t : threads) t.join();
  // All 20000 increments are complete after the joins; -3 is then dropped and 0.5 added, giving
  // 20000.5.
  c.add(-3);
  c.add(0.5);
  EXPECT_EQ(c.value(), 20000.5);
}

TEST(GaugeTest, MovesBothWays) {
  Gauge g({"g", "help"});
  g.set(5);
  g.dec();
  g.dec();
  g.inc();
  g.add(-10);
  EXPECT_EQ(g.value(), -6);
}

TEST(CounterVecTest, SeriesAppearOnFirstUseWithLabelsInNameOrder) {
  CounterVec vec({"ops_total", "help"}, {"type", "status"});
  std::vector<MetricFamilySnapshot> out;
  vec.collect(out);
  ASSERT_EQ(out.size(), 1u);
  // The family itself is appended even while it has no series.
  EXPECT_TRUE(out[0].metrics.empty());

  auto before = std::chrono::system_clock::now();
  Counter& add = vec.withLabelValues({"add", "success"});
  EXPECT_EQ(add.value(), 0);
  add.inc();
  vec.withLabelValues({"add", "success"}).inc();  // the same series again
  vec.withLabelValues({"remove", "success"}).inc();

  // collect() appends, so the earlier snapshot has to go for index 0 to be the new one.
  out.clear();
  vec.collect(out);
  ASSERT_EQ(out[0].metrics.size(), 2u);
  // Series come in order of their values as declared, so "add" precedes "remove".
  const MetricSnapshot& first = out[0].metrics[0];
  // Values were passed as type, status, but labels are reported by name, status first.
  EXPECT_EQ(first.labels, (std::vector<LabelPair>{{"status", "success"}, {"type", "add"}}));
  EXPECT_EQ(first.value, 2);
  ASSERT_TRUE(first.created.has_value());
  EXPECT_GE(*first.created, before);
}

TEST(CounterVecTest, RefusesWrongArityAndDuplicateLabelNames) {
  CounterVec vec({"ops_total", "help"}, {"type", "status"});
  EXPECT_THROW(vec.withLabelValues({"add"}), std::invalid_argument);
  EXPECT_THROW(vec.withLabelValues({"add", "success", "x"}), std::invalid_argument);
  EXPECT_THROW(CounterVec({"x_total", "help"}, {"a", "a"}), std::invalid_argument);
}

}  // namespace
}  // namespace prom
