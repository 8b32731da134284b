/*
 * Checks which bucket an observation is counted in, how a snapshot accumulates counts and sum,
 * which bounds are refused and how labelled series are kept apart. The tests feed values to a
 * Histogram or HistogramVec and compare the resulting snapshots. Where a test is about single
 * buckets, the cumulative counts are first turned back into one count for each bucket. One test
 * observes from several threads and reads the snapshot only after joining them.
 */
#include "prom/histogram.h"
#include "prom/histogram_vec.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <thread>

namespace prom {
namespace {

const std::vector<double> kUptimeBuckets{0.5, 0.7, 0.8, 0.9, 0.95, 0.99, 1};

// The non-cumulative count of each finite bucket, then the +Inf-only count.
std::vector<uint64_t> perBucket(const MetricSnapshot& s) {
  // Subtracting the preceding cumulative count leaves what each bucket added: cumulative 1, 1, 1
  // with a sample count of 3 gives 1, 0, 0, 2.
  std::vector<uint64_t> out;
  uint64_t previous = 0;
  for (const auto& b : s.buckets) {
    out.push_back(b.cumulativeCount - previous);
    previous = b.cumulativeCount;
  }
  out.push_back(s.sampleCount - previous);
  return out;
}

TEST(HistogramTest, ObservationLandsInFirstBucketWhoseBoundIsAtLeastTheValue) {
  struct Case {
    std::vector<double> bounds;
    double value;
    size_t bucket;  // index into bounds; bounds.size() means +Inf only
  };
  const Case cases[] = {
      {kUptimeBuckets, 1.0, 6},      // equal to the last bound: counted there, not only in +Inf
      {kUptimeBuckets, 0.995, 6},    // above 0.99: the bucket of 1
      {kUptimeBuckets, 0.95, 4},     // equal to an inner bound
      {kUptimeBuckets, 1.01, 7},     // above every bound: +Inf only
      {kDefaultBuckets, 0.25, 5},    // 250 ms
      {kDefaultBuckets, 0.0, 0},
      {kDefaultBuckets, -0.5, 0},    // a negative latency still counts in the first bucket
      {kDefaultBuckets, 10.0, 10},
      {kDefaultBuckets, std::numeric_limits<double>::infinity(), 11},
  };
  for (const auto& c : cases) {
    Histogram h({"h", "help"}, c.bounds);
    h.observe(c.value);
    std::vector<uint64_t> expected(c.bounds.size() + 1, 0);
    // There is one slot more than there are bounds, so an index of bounds.size() addresses the
    // +Inf-only count: for 1.01 over seven bounds, slot 7 of 8.
    expected[c.bucket] = 1;
    EXPECT_EQ(perBucket(h.snapshot()), expected) << "value " << c.value;
  }
}

TEST(HistogramTest, SnapshotIsCumulativeWithSumAndCount) {
  Histogram h({"h", "help"}, kUptimeBuckets);
  h.observe(0.95);
  h.observe(0.95);
  h.observe(-0.4);  // lowers the sum
  MetricSnapshot s = h.snapshot();
  std::vector<uint64_t> cumulative;
  for (const auto& b : s.buckets) cumulative.push_back(b.cumulativeCount);
  // -0.4 lies below 0.5 and counts from the first bucket on; both 0.95 observations join at the
  // fifth bound, which raises the count from 1 to 3.
  EXPECT_EQ(cumulative, (std::vector<uint64_t>{1, 1, 1, 1, 3, 3, 3}));
  EXPECT_EQ(s.sampleCount, 3u);
  EXPECT_DOUBLE_EQ(s.sampleSum, 1.5);
  ASSERT_TRUE(s.created.has_value());
}

TEST(HistogramTest, RefusesBoundsThatAreNotAscending) {
  // An equal pair, a falling pair and a NaN. NaN compares false with everything, so a check that
  // only looks for a falling pair would not catch it.
  const std::vector<double> bad[] = {{1, 1}, {2, 1}, {0.5, std::numeric_limits<double>::quiet_NaN()}};
  for (const auto& bounds : bad) EXPECT_THROW(Histogram({"h", "help"}, bounds), std::invalid_argument);
  // A trailing +Inf is implied anyway and is accepted.
  Histogram h({"h", "help"}, {1, std::numeric_limits<double>::infinity()});
  EXPECT_EQ(h.snapshot().buckets.size(), 1u);
}

TEST(HistogramTest, ConcurrentObservationsAreAllCounted) {
  Histogram h({"h", "help"}, kDefaultBuckets);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) h.observe(0.25);
    });
  }
  // Joining first makes every observation happen before the snapshot, so exact counts can be
  // expected.
  for (auto& t : threads) t.join();
  MetricSnapshot s = h.snapshot();
  EXPECT_EQ(s.sampleCount, 8000u);
  EXPECT_EQ(s.buckets[5].cumulativeCount, 8000u);
  EXPECT_EQ(s.buckets[4].cumulativeCount, 0u);
  // 0.25 and its multiples up to 2000 are exact in a double, so the order in which the threads add
  // cannot change the sum.
  EXPECT_DOUBLE_EQ(s.sampleSum, 2000.0);
}

TEST(HistogramVecTest, EachLabelSetHasItsOwnBucketsAndLabelsComeInNameOrder) {
  HistogramVec vec({"d_seconds", "help"}, {"route", "method"}, {0.1, 1});
  std::vector<MetricFamilySnapshot> out;
  vec.collect(out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].metrics.empty());
  // The declaration keeps the order given to the constructor, unlike the labels of a series, which
  // are sorted by name.
  EXPECT_EQ(vec.describe()[0].labelNames, (std::vector<std::string>{"route", "method"}));

  vec.withLabelValues({"/a", "GET"}).observe(0.05);
  vec.withLabelValues({"/a", "GET"}).observe(5);  // the same series again
  vec.withLabelValues({"/b", "GET"}).observe(0.5);

  // collect() appends, so without this out[0] would still be the empty family from the first call.
  out.clear();
  vec.collect(out);
  ASSERT_EQ(out[0].metrics.size(), 2u);
  // Series come in the order of their label values, so "/a" is first and "/b" second.
  const MetricSnapshot& a = out[0].metrics[0];
  EXPECT_EQ(a.labels, (std::vector<LabelPair>{{"method", "GET"}, {"route", "/a"}}));
  // 0.05 fits the 0.1 bucket; 5 is above both bounds and shows only in the last count.
  EXPECT_EQ(perBucket(a), (std::vector<uint64_t>{1, 0, 1}));
  EXPECT_DOUBLE_EQ(a.sampleSum, 5.05);
  EXPECT_EQ(perBucket(out[0].metrics[1]), (std::vector<uint64_t>{0, 1, 0}));
  EXPECT_TRUE(a.created.has_value());
}

TEST(HistogramVecTest, RefusesBadLabelsArityAndBounds) {
  HistogramVec vec({"d_seconds", "help"}, {"route"}, {1});
  EXPECT_THROW(vec.withLabelValues({}), std::invalid_argument);
  EXPECT_THROW(vec.withLabelValues({"/a", "x"}), std::invalid_argument);
  EXPECT_THROW(HistogramVec({"x", "help"}, {"a", "a"}, {1}), std::invalid_argument);
  EXPECT_THROW(HistogramVec({"x", "help"}, {"le"}, {1}), std::invalid_argument);
  EXPECT_THROW(HistogramVec({"x", "help"}, {"a"}, {2, 1}), std::invalid_argument);
}

}  // namespace
}  // namespace prom
