/*
 * Compares the encoder's whole output with literal text, so a change in spacing, order, escaping
 * or number format fails a test. The first test goes through live metrics and a Registry, and so
 * also pins the order in which gather() returns families and series. The second builds snapshots
 * by hand, which isolates the encoder and reaches types and characters the first does not use.
 */
#include "prom/text_encoder.h"

#include <gtest/gtest.h>

#include "prom/counter.h"
#include "prom/counter_vec.h"
#include "prom/gauge.h"
#include "prom/histogram.h"
#include "prom/registry.h"

namespace prom {
namespace {

// Registration order differs from the expected order: families come out ascending by name, with
// connection_errors before connections because '_' sorts below 's'. Labels are declared as type,
// status but written as status, type.
TEST(TextEncoderTest, ServiceShapedRegistryIsWrittenExactly) {
  Registry registry;
  auto total = std::make_shared<Gauge>(Descriptor{"velquor_total_peers", "Total number of known peers"});
  auto connections = std::make_shared<CounterVec>(Descriptor{"velquor_connections_total", "Total number of peer connections"},
                                                  std::vector<std::string>{"type", "status"});
  auto uptime = std::make_shared<Histogram>(Descriptor{"velquor_peer_uptime_ratio", "Peer uptime ratio distribution"},
                                            std::vector<double>{0.5, 0.7, 0.8, 0.9, 0.95, 0.99, 1});
  // Never incremented, yet expected in the output with the value 0: a counter without labels has
  // its series from the start.
  auto errors = std::make_shared<Counter>(Descriptor{"velquor_connection_errors_total", "Total number of connection errors"});
  for (const auto& c : std::vector<std::shared_ptr<Collector>>{total, connections, uptime, errors}) {
    ASSERT_TRUE(registry.registerCollector(c).ok());
  }
  total.get()->set(3);
  // Values follow the declared label names, type then status. "remove" is touched before "add" but
  // is expected after it, so the order of first use does not show in the output.
  connections->withLabelValues({"remove", "success"}).inc();
  connections->withLabelValues({"add", "success"}).add(2);
  // The value equals a bucket bound, and bounds are inclusive: le="0.9" stays at 0 while le="0.95"
  // and every later bucket hold 2. The sum is 0.95 + 0.95 = 1.9.
  uptime->observe(0.95);  // two refresh ticks with one connected peer at 95 %
  uptime->observe(0.95);

  auto families = registry.gather();
  ASSERT_TRUE(families.ok()) << families.error();
  EXPECT_EQ(encodeText(families.value()),
            "# HELP velquor_connection_errors_total Total number of connection errors\n"
            "# TYPE velquor_connection_errors_total counter\n"
            "velquor_connection_errors_total 0\n"
            "# HELP velquor_connections_total Total number of peer connections\n"
            "# TYPE velquor_connections_total counter\n"
            "velquor_connections_total{status=\"success\",type=\"add\"} 2\n"
            "velquor_connections_total{status=\"success\",type=\"remove\"} 1\n"
            "# HELP velquor_peer_uptime_ratio Peer uptime ratio distribution\n"
            "# TYPE velquor_peer_uptime_ratio histogram\n"
            "velquor_peer_uptime_ratio_bucket{le=\"0.5\"} 0\n"
            "velquor_peer_uptime_ratio_bucket{le=\"0.7\"} 0\n"
            "velquor_peer_uptime_ratio_bucket{le=\"0.8\"} 0\n"
            "velquor_peer_uptime_ratio_bucket{le=\"0.9\"} 0\n"
            "velquor_peer_uptime_ratio_bucket{le=\"0.95\"} 2\n"
            "velquor_peer_uptime_ratio_bucket{le=\"0.99\"} 2\n"
            "velquor_peer_uptime_ratio_bucket{le=\"1\"} 2\n"
            "velquor_peer_uptime_ratio_bucket{le=\"+Inf\"} 2\n"
            "velquor_peer_uptime_ratio_sum 1.9\n"
            "velquor_peer_uptime_ratio_count 2\n"
            "# HELP velquor_total_peers Total number of known peers\n"
            "# TYPE velquor_total_peers gauge\n"
            "velquor_total_peers 3\n");
}

TEST(TextEncoderTest, EscapesHelpAndLabelValuesAndPlacesLeAfterOwnLabels) {
  MetricSnapshot hist;
  // The value holds a backslash, a quote and a newline, one for each escape. The second label
  // shows that le comes last, not in alphabetical place.
  hist.labels = {{"path", "a\\b\"c\nd"}, {"z", "1"}};
  // One finite bucket with count 1 against a sampleCount of 3, so the 3 on the +Inf line can only
  // come from sampleCount.
  hist.buckets = {{1e6, 1}};
  hist.sampleCount = 3;
  hist.sampleSum = 2e6;
  MetricSnapshot summary;
  summary.quantiles = {{0.5, 0.25}, {1, 7}};
  summary.sampleCount = 4;
  summary.sampleSum = 9.5;
  // Its family has an empty help text, which still leaves the space after the name: "# HELP u "
  // and then the newline.
  MetricSnapshot untyped;
  untyped.value = -2.5;
  std::vector<MetricFamilySnapshot> families{
      {"h", "back\\slash \"quote\"\nnewline", MetricType::histogram, {hist}},
      {"s", "summary", MetricType::summary, {summary}},
      {"u", "", MetricType::untyped, {untyped}},
  };
  EXPECT_EQ(encodeText(families),
            "# HELP h back\\\\slash \"quote\"\\nnewline\n"
            "# TYPE h histogram\n"
            "h_bucket{path=\"a\\\\b\\\"c\\nd\",z=\"1\",le=\"1e+06\"} 1\n"
            "h_bucket{path=\"a\\\\b\\\"c\\nd\",z=\"1\",le=\"+Inf\"} 3\n"
            "h_sum{path=\"a\\\\b\\\"c\\nd\",z=\"1\"} 2e+06\n"
            "h_count{path=\"a\\\\b\\\"c\\nd\",z=\"1\"} 3\n"
            "# HELP s summary\n"
            "# TYPE s summary\n"
            "s{quantile=\"0.5\"} 0.25\n"
            "s{quantile=\"1\"} 7\n"
            "s_sum 9.5\n"
            "s_count 4\n"
            "# HELP u \n"
            "# TYPE u untyped\n"
            "u -2.5\n");
}

}  // namespace
}  // namespace prom
